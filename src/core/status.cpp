#include "core/status.h"

#include <chrono>
#include <mutex>

#include "core/config.h"
#include "core/host_identity.h"

Json statusMap() {
    return jsonTable({
        {"ok", true},
        {"service", kServiceWord},
        {"version", kVersion},
        {"name", computerName()},
        {"os", kOSName},
        {"ip", localIP()},
        {"port", kServicePort},
        {"recv_dir", recvDir()},
        {"topc_dir", topcDir()},
    });
}

std::string statusBody() {
    // Phones and desktops poll this; its sources change at most every few
    // seconds, so the encoded answer is reused for a second.
    using Clock = std::chrono::steady_clock;
    static std::mutex mu;
    static std::string cached;
    static Clock::time_point taken{};
    {
        std::lock_guard<std::mutex> lk(mu);
        if (!cached.empty() && Clock::now() - taken < std::chrono::seconds(1)) return cached;
    }
    std::string fresh = jsonMarshal(statusMap());
    std::lock_guard<std::mutex> lk(mu);
    cached = fresh;
    taken = Clock::now();
    return fresh;
}
