// RelayFixture: the service fixture with a FakeRelay as its relay server,
// short relay time-outs and a fast pairing poller, and a clean pairing and
// presence state for every test.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/config.h"
#include "support/fake_relay.h"
#include "support/service_fixture.h"

class RelayFixture : public ServiceFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // relay_url in the configuration record (as a user would set it).
    static void setRelayURL(const std::string& url);
    // Replaces the fake relay by one living under a path prefix.
    void useRelayWithPrefix(const std::string& prefix, const std::string& stored_suffix = "");

    std::string configText() const;
    Json configJson() const;
    // Polls cond every 10 ms until it holds; false after the time-out.
    static bool eventually(const std::function<bool()>& cond,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5));

    std::unique_ptr<FakeRelay> relay_;
};
