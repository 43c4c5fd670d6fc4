/*
 * Lower-cases only an ASCII capital at the start of strerror's text.
 */
#include "platform/sys_error.h"

#include <cstring>

namespace platform {
std::string sysErrorText(int err) {
    std::string s = std::strerror(err);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}
}  // namespace platform
