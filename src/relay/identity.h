// This device's relay identity (id and secret), created on first start and
// kept in config.json.
#pragma once
#include <cstddef>
#include <string>

// n random bytes from the operating system's secure source, as 2n lower-case
// hex digits.
std::string randHex(size_t n);
struct DeviceIdentity {
    std::string id;      // 32 hex digits
    std::string secret;  // 48 hex digits; sent only to the relay server
};
// Creates and saves the identity when either half is missing.
DeviceIdentity ensureDeviceIdentity();
