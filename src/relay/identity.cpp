#include "relay/identity.h"

#include <mutex>

#include <openssl/rand.h>

#include "core/config.h"

std::string randHex(size_t n) {
    std::string bytes(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
        return {};
    static const char* kHex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

DeviceIdentity ensureDeviceIdentity() {
    std::unique_lock lk(configMutex());
    appConfig& cfg = configRecordLocked();
    if (cfg.DeviceID.empty() || cfg.DeviceSecret.empty()) {
        // Both halves are replaced together; the bonds stay.
        cfg.DeviceID = randHex(16);
        cfg.DeviceSecret = randHex(24);
        (void)saveConfigLocked();
    }
    return {cfg.DeviceID, cfg.DeviceSecret};
}
