/*
 * Runs both sides of relay pairing and keeps the single open host code. startPairHost asks the
 * relay for a code, records it with its expiry under relayStateMutex, stops any earlier poller and
 * launches pollPairHost as a task. The poller asks the relay until the code is used, then stores
 * the bond and clears the code if it is still the current one. joinPairCode is the other device's
 * path and stores the bond directly. pairStatusSnapshot and writePairQR read the open code under
 * the same lock for the page.
 */
#include "relay/pairing.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/hint.h"
#include "core/host_identity.h"
#include "core/text.h"
#include "desktop/notify.h"
#include "relay/identity.h"
#include "relay/relay_client.h"
#include "ui/qr_image.h"

namespace {

using Clock = std::chrono::steady_clock;

// Error text returned when the entered code is not 4 to 16 bytes long after trimming.
constexpr const char* kEnterCode = "请输入配对短码";
// Ten years in seconds (10*365*24*3600 = 315,360,000), the clamp bound applied to the relay's
// expires_in.
constexpr int64_t kMaxLifetime = int64_t{10} * 365 * 24 * 3600;

// Poll period in milliseconds; it is atomic so the test setter can change it from another thread.
std::atomic<int64_t> g_poll_ms{kPairPollInterval.count()};

// Guarded by relayStateMutex().
struct PairState {
    std::string code;
    Clock::time_point expiry;
    // The poller of the current code shares this signal, so startPairHost and resetPairingForTest
    // can stop it.
    std::shared_ptr<Stop> stop;
};
PairState g_pair;

wanBond bondFrom(const std::string& bond_id, const std::string& token, const relayPeer& peer) {
    return {bond_id, token, peer.DeviceID, peer.Name, peer.Kind};
}

void announcePaired(const std::string& peer_name) {
    setUIHint("已配对：" + peer_name);
    notify("配对成功", peer_name);
}

}  // namespace

std::mutex& relayStateMutex() {
    static std::mutex mu;
    return mu;
}

void setPairPollIntervalForTest(std::chrono::milliseconds d) { g_poll_ms.store(d.count()); }

std::string pairLink(const std::string& code, const std::string& relay_base) {
    return "ferrolink://pair?c=" + code + "&r=" + queryEscape(relay_base);
}

Result<PairStart> startPairHost() {
    DeviceIdentity id = ensureDeviceIdentity();
    pairCreateAnswer ans;
    Json body = jsonTable({{"kind", "desktop"},
                           {"device_id", id.id},
                           {"device_secret", id.secret},
                           {"name", computerName()}});
    // A transport, status or decode error from wanPOST is passed on as is.
    if (auto st = wanPOST("/v1/pair/create", body, into(ans)); !st) return makeError(st.error());
    // Either ok false or an empty code fails with the relay's error text, which may itself be
    // empty.
    if (!ans.Ok || ans.Code.empty()) return makeError(ans.Error);

    auto stop = std::make_shared<Stop>();
    {
        std::lock_guard<std::mutex> lk(relayStateMutex());
        g_pair.code = ans.Code;
        // Bounded so an absurd lifetime cannot overflow the clock.
        int64_t secs = std::clamp<int64_t>(ans.ExpiresIn, -kMaxLifetime, kMaxLifetime);
        // For example, expires_in 600 gives an expiry ten minutes from now; a negative value gives
        // an expiry in the past, which pairStatusSnapshot reports as 0.
        g_pair.expiry = Clock::now() + std::chrono::seconds(secs);
        // Fired and replaced together under the lock, so each signal fires once
        // and only the newest poller keeps asking.
        if (g_pair.stop) g_pair.stop->request();
        g_pair.stop = stop;
    }
    std::string code = ans.Code;
    // The lambda captures its own copies of the code and the stop signal, so the poller does not
    // depend on this call's locals.
    startTask("pair-poll", [code, stop]() { pollPairHost(code, stop); });
    return PairStart{ans.Code, ans.ExpiresIn, pairLink(ans.Code, relayBase())};
}

void pollPairHost(const std::string& code, std::shared_ptr<Stop> stop) {
    DeviceIdentity id = ensureDeviceIdentity();
    const std::string path = "/v1/pair/status?code=" + queryEscape(code);
    // Read once per poller, so a change by the test setter only affects pollers started later.
    auto interval = std::chrono::milliseconds(g_poll_ms.load());
    auto next = Clock::now() + interval;
    for (;;) {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        // A false return from sleepFor ends the poller; a negative wait (tick already due) is
        // clamped to zero.
        if (!stop->sleepFor(std::max(wait, std::chrono::milliseconds(0)))) return;
        // Like a ticker: the next tick keeps the period; one that was missed
        // during a slow request fires at once.
        next += interval;
        // With 2000 ms: after the tick at 4 s, next is 6 s. If that request runs until 7 s, the
        // wait is clamped to zero, the request goes at once, and next becomes 8 s. If it runs
        // until 11 s instead, next (8 s) is already past, so it jumps to 11 s.
        if (next < Clock::now()) next = Clock::now();

        pairStatusAnswer ans;
        // Errors and answers that are not yet paired are both retried on the next tick.
        if (auto st = wanGET(path, id.id, id.secret, into(ans)); !st || !ans.Paired) continue;

        // The bond is stored even if this code was superseded meanwhile; only the open-code record
        // depends on the check below.
        upsertBond(bondFrom(ans.BondID, ans.Token, ans.Peer));
        {
            std::lock_guard<std::mutex> lk(relayStateMutex());
            // A newer code opened meanwhile stays open.
            if (g_pair.code == code && g_pair.stop == stop) g_pair.code.clear();
        }
        announcePaired(ans.Peer.Name);
        return;
    }
}

Status joinPairCode(const std::string& raw) {
    std::string code = trimSpace(raw);
    // The length is checked after trimSpace and counts bytes, so " ABCD " passes with 4.
    if (code.size() < 4 || code.size() > 16) return makeError(kEnterCode);
    DeviceIdentity id = ensureDeviceIdentity();
    pairJoinAnswer ans;
    Json body = jsonTable({{"kind", "desktop"},
                           {"code", code},
                           {"device_id", id.id},
                           {"device_secret", id.secret},
                           {"name", computerName()}});
    // A transport, status or decode error is returned unchanged.
    if (auto st = wanPOST("/v1/pair/join", body, into(ans)); !st) return st;
    if (ans.Ok && !ans.BondID.empty()) {
        upsertBond(bondFrom(ans.BondID, ans.Token, ans.Peer));
        announcePaired(ans.Peer.Name);
        return Status::ok();
    }
    // This fallback text is used when the relay gives no bond id and no error of its own.
    return makeError(ans.Error.empty() ? std::string("配对失败") : ans.Error);
}

Json pairStatusSnapshot() {
    std::string code;
    Clock::time_point expiry;
    {
        std::lock_guard<std::mutex> lk(relayStateMutex());
        code = g_pair.code;
        expiry = g_pair.expiry;
    }
    int64_t expires_in = 0;
    if (!code.empty()) {
        double secs = std::chrono::duration<double>(expiry - Clock::now()).count();
        // The remaining time is truncated: 59.9 s left reports 59. A past expiry reports 0 while
        // the code is still shown, and no code also gives 0.
        expires_in = secs > 0 ? static_cast<int64_t>(std::trunc(secs)) : 0;
    }
    Json bonds = Json::array();
    for (const auto& b : listBonds())
        bonds.push_back(jsonTable({{"bond_id", b.BondID},
                                   {"peer_id", b.PeerID},
                                   {"peer_name", b.PeerName},
                                   {"peer_kind", b.PeerKind}}));
    // Read once so the relay member and the qr link use the same base.
    std::string base = relayBase();
    return jsonTable({{"code", code},
                      {"expires_in", expires_in},
                      {"relay", base},
                      {"bonds", bonds},
                      {"qr", code.empty() ? std::string() : pairLink(code, base)}});
}

void writePairQR(http::Request& req, http::Response& res) {
    // An explicit t parameter takes precedence over the open code.
    std::string text = req.query("t");
    if (text.empty()) {
        std::string code;
        {
            std::lock_guard<std::mutex> lk(relayStateMutex());
            code = g_pair.code;
        }
        if (!code.empty()) text = pairLink(code, relayBase());
    }
    if (text.empty()) {
        // With neither a t parameter nor an open code, the answer is a 404.
        http::writeError(res, "no pair", 404);
        return;
    }
    writeQRImage(res, text);
}

void resetPairingForTest() {
    std::lock_guard<std::mutex> lk(relayStateMutex());
    // The poller is signalled before the state is cleared, both under the lock, so no
    // startPairHost can interleave.
    if (g_pair.stop) g_pair.stop->request();
    g_pair = PairState{};
}
