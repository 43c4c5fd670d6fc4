/*
 * Serves the computer's name and LAN address from short time-limited caches, each a Cached with
 * its own reader-writer lock, and derives sender addresses from request remote addresses. A lookup
 * first checks freshness under the shared lock; only on a miss does it take the exclusive lock,
 * check again and refresh, so concurrent callers refresh once.
 */
#include "core/host_identity.h"

#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "core/text.h"
#include "platform/net.h"
#include "platform/paths.h"

namespace {
using Clock = std::chrono::steady_clock;

struct Cached {
    std::shared_mutex mu;
    std::string value;
    Clock::time_point taken{};
    // An empty value is never fresh, so clearing it forces the next call to refresh.
    bool fresh(Clock::duration ttl) const { return !value.empty() && Clock::now() - taken < ttl; }
};
Cached g_name, g_ip;
}  // namespace

std::string computerName() {
    {
        std::shared_lock lk(g_name.mu);
        if (g_name.fresh(std::chrono::seconds(60))) return g_name.value;
    }
    std::unique_lock lk(g_name.mu);
    // Checked again because another thread may have refreshed between releasing the shared lock
    // and taking this one.
    if (g_name.fresh(std::chrono::seconds(60))) return g_name.value;
    std::string name = platform::envVar("COMPUTERNAME");
    if (name.empty()) name = platform::hostName();
    // The fallback is cached like a real name.
    if (name.empty()) name = "MyPC";
    g_name.value = name;
    g_name.taken = Clock::now();
    return name;
}

std::string localIP() {
    {
        std::shared_lock lk(g_ip.mu);
        if (g_ip.fresh(std::chrono::seconds(15))) return g_ip.value;
    }
    std::unique_lock lk(g_ip.mu);
    if (g_ip.fresh(std::chrono::seconds(15))) return g_ip.value;
    // Asks the routing table which local address reaches the internet; no
    // packet is sent.
    auto addr = platform::routeLocalAddress("8.8.8.8", 80);
    if (addr) {
        g_ip.value = *addr;
        g_ip.taken = Clock::now();
        return *addr;
    }
    // A failed lookup leaves taken unchanged, so the old value stays unfresh and the route is
    // asked again on the next call.
    if (!g_ip.value.empty()) return g_ip.value;  // stale, retried next call
    return "127.0.0.1";
}

std::string localURL() { return "http://" + localIP() + ":8899"; }

std::string clientIP(const std::string& remote_addr) {
    auto hp = platform::splitHostPort(remote_addr);
    std::string host = hp ? hp->first : remote_addr;
    if (host.size() >= 7 && startsWith(host, "::ffff:")) host = host.substr(7);
    return host;
}

bool isLoopbackIP(const std::string& text) {
    if (text == "127.0.0.1" || text == "::1" || text == "localhost") return true;
    bool v4 = false;
    uint32_t a = 0;
    unsigned char v6[16];
    if (!platform::parseIP(text, &v4, &a, v6)) return false;
    if (v4) return (a >> 24) == 127;
    static const unsigned char kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(v6, v6 + 16, kLoop);
}

void resetHostIdentityCaches() {
    {
        std::unique_lock lk(g_name.mu);
        g_name.value.clear();
    }
    std::unique_lock lk(g_ip.mu);
    g_ip.value.clear();
}
