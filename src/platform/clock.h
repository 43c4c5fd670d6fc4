// Calendar conversions that the C library offers only in platform flavours.
#pragma once
#include <ctime>

namespace platform {
std::tm localTime(std::time_t t);
std::tm utcTime(std::time_t t);
std::time_t fromUtc(const std::tm& tm);
}  // namespace platform
