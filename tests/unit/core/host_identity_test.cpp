/*
 * Checks the host identity helpers: which address strings count as loopback, how the client
 * address is taken from a remote host:port string, the cached computer name, and the local URL's
 * shape.
 */
#include "core/host_identity.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(HostIdentity, IsLoopbackIP) {
    struct Case {
        const char* in;
        bool want;
    };
    // Any 127.x.x.x address and its IPv4-mapped IPv6 form count as loopback, as do localhost and
    // ::1; other IPv6 addresses, unparsable text and the empty string do not.
    const Case kCases[] = {
        {"localhost", true},  {"127.0.0.1", true},        {"127.5.6.7", true},
        {"::1", true},        {"::ffff:127.0.0.9", true}, {"192.168.1.20", false},
        {"not an address", false}, {"", false},           {"::2", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(isLoopbackIP(c.in), c.want);
    }
}

TEST(HostIdentity, ClientIP) {
    struct Case {
        const char* remote;
        const char* want;
    };
    // Brackets and the port are removed and a ::ffff: mapping prefix is dropped; text with no
    // recognisable port comes back unchanged.
    const Case kCases[] = {
        {"[::ffff:192.168.1.20]:51234", "192.168.1.20"},
        {"[::ffff:192.168.1.20]:1", "192.168.1.20"},
        {"10.0.0.5:8080", "10.0.0.5"},
        {"[fe80::1]:80", "fe80::1"},
        {"garbage", "garbage"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.remote);
        EXPECT_EQ(clientIP(c.remote), c.want);
    }
}

TEST(HostIdentity, ComputerNameFromEnvironment) {
    setenv("COMPUTERNAME", "DESK-7", 1);
    resetHostIdentityCaches();
    EXPECT_EQ(computerName(), "DESK-7");
    setenv("COMPUTERNAME", "OTHER", 1);
    // The changed variable is ignored until resetHostIdentityCaches clears the cache.
    EXPECT_EQ(computerName(), "DESK-7");  // cached for a minute
    unsetenv("COMPUTERNAME");
    resetHostIdentityCaches();
    // Without COMPUTERNAME, the name must still come out non-empty from some other source.
    EXPECT_FALSE(computerName().empty());
}

TEST(HostIdentity, LocalURLShape) {
    std::string u = localURL();
    EXPECT_EQ(u.rfind("http://", 0), 0u);
    // Whatever address precedes it, the URL ends in port 8899.
    EXPECT_EQ(u.substr(u.size() - 5), ":8899");
}
