/*
 * Extends ServiceFixture with a FakeRelay that the stored relay URL points to, a two-second relay
 * timeout, a 40 ms pairing poll and cleared pairing and presence state. TearDown resets pairing,
 * drops the relay and restores kRelayTimeout and kPairPollInterval before the base teardown.
 */
#include "support/relay_fixture.h"

#include <mutex>
#include <shared_mutex>
#include <thread>

#include "relay/pairing.h"
#include "relay/relay_client.h"
#include "relay/relay_loop.h"

void RelayFixture::SetUp() {
    ServiceFixture::SetUp();
    relay_ = std::make_unique<FakeRelay>();
    setRelayURL(relay_->base());
    setRelayTimeoutForTest(std::chrono::seconds(2));
    setPairPollIntervalForTest(std::chrono::milliseconds(40));
    resetPairingForTest();
    resetPresenceForTest();
}

void RelayFixture::TearDown() {
    resetPairingForTest();
    relay_.reset();
    setRelayTimeoutForTest(kRelayTimeout);
    setPairPollIntervalForTest(kPairPollInterval);
    ServiceFixture::TearDown();
}

void RelayFixture::setRelayURL(const std::string& url) {
    // Changes the in-memory record under the config's exclusive lock; nothing is written to
    // config.json here.
    std::unique_lock lk(configMutex());
    configRecordLocked().RelayURL = url;
}

void RelayFixture::useRelayWithPrefix(const std::string& prefix, const std::string& stored_suffix) {
    // Replaces the default relay; stored_suffix lets the stored URL carry extra text after base().
    relay_ = std::make_unique<FakeRelay>(prefix);
    setRelayURL(relay_->base() + stored_suffix);
}

std::string RelayFixture::configText() const { return readFile(appdata_ + "/Ferrolink/config.json"); }

Json RelayFixture::configJson() const { return jsonParse(configText()).value_or(Json()); }

// Polls every 10 ms; one last check after the deadline lets a condition that became true at the
// very end still pass.
bool RelayFixture::eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}
