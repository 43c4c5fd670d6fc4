// Pairing through the relay server. The host side opens a short code
// (startPairHost) and polls the relay until another device has used it
// (pollPairHost, one live poller at a time); the joining side enters the code
// (joinPairCode). Both end with the same bond, stored with upsertBond. The
// pairing state (open code, expiry, the poller's stop signal) and the
// presence table share the relay state lock.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/json_rules.h"
#include "core/result.h"
#include "core/tasks.h"
#include "http/message.h"

// The relay state lock. Taken before the configuration lock where both are
// held, never while a relay request runs.
std::mutex& relayStateMutex();

inline constexpr std::chrono::milliseconds kPairPollInterval{2000};
void setPairPollIntervalForTest(std::chrono::milliseconds d);

// "ferrolink://pair?c=<code>&r=<relay base as a query component>".
std::string pairLink(const std::string& code, const std::string& relay_base);

struct PairStart {
    std::string code;
    int64_t expires_in = 0;
    std::string link;
};
// Asks the relay for a code, makes it the open code and starts its poller,
// stopping the poller of an earlier code.
Result<PairStart> startPairHost();
// The poller: every interval asks whether code has been used; stores the
// bond when it has. Ends when stop is requested.
void pollPairHost(const std::string& code, std::shared_ptr<Stop> stop);
// Joins the pairing another device opened; the error text can be shown.
Status joinPairCode(const std::string& code);
// The pairing object of the page state: code, expires_in, relay, bonds, qr.
// Holds no token and no part of the relay identity.
Json pairStatusSnapshot();
// /api/ui/pair-qr: the QR image of ?t=, else of the open code's link.
void writePairQR(http::Request& req, http::Response& res);

// For tests: forgets the open code and stops its poller.
void resetPairingForTest();
