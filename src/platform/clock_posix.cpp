/*
 * Wraps the reentrant POSIX calendar calls, so each conversion fills a caller-owned struct rather
 * than shared static storage.
 */
#include "platform/clock.h"

namespace platform {
std::tm localTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}
std::tm utcTime(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}
std::time_t fromUtc(const std::tm& tm) {
    std::tm copy = tm;
    return timegm(&copy);
}
}  // namespace platform
