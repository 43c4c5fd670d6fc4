// The text of an operating-system error number, lower-cased at the start so
// it reads like the rest of our error texts ("no such file or directory").
#pragma once
#include <string>

namespace platform {
std::string sysErrorText(int err);
}
