#pragma once
#include <string>

namespace platform {
// Names the calling thread (shown by debuggers and top -H); cut to 15 bytes.
void setThreadName(const std::string& name);
}
