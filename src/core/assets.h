// Files from assets/ compiled into the program (icon, page, card script).
#pragma once
#include <string_view>

namespace assets {
// The bytes of the named asset ("icon.png", "ui.html", "notify_overlay.py"),
// or an empty view when there is none.
std::string_view find(std::string_view name);
}  // namespace assets
