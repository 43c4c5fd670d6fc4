/*
 * Runs the background relay cycle, plus the device-list and push paths built on the stored bonds.
 * relayLoop alternates wanPresenceOnce, which reports this device and records each bonded peer's
 * online flag in g_online, with pollWanInboxOnce, which downloads waiting items through
 * fetchInboxItem and announces each one stored. listWanDevices joins the bonds with g_online under
 * relayStateMutex, and pushViaRelay streams a file to one bonded peer.
 */
#include "relay/relay_loop.h"

#include <map>
#include <mutex>

#include "core/hint.h"
#include "core/host_identity.h"
#include "core/text.h"
#include "desktop/notify.h"
#include "relay/identity.h"
#include "relay/inbox_item.h"
#include "relay/pairing.h"
#include "relay/relay_client.h"

namespace {

// Presence table: peer device id -> online. Guarded by relayStateMutex();
// entries are never removed.
std::map<std::string, bool> g_online;

// Keeps the first bytes of an answer we only quote in an error.
constexpr size_t kMaxQuotedAnswer = 64 * 1024;

}  // namespace

void startWanLoops() {
    ensureDeviceIdentity();
    startTask("relay-loop", []() {
        static Stop never;  // the loop runs until the process ends
        relayLoop(never);
    });
}

void relayLoop(const Stop& stop, std::chrono::milliseconds pause) {
    // Each pass runs presence, then inbox, then the pause, so with 8000 ms the gap between passes
    // is 8 s plus the time both exchanges took.
    while (!stop.requested()) {
        wanPresenceOnce();
        pollWanInboxOnce();
        // A false return from sleepFor ends the loop at once, without another pass.
        if (!stop.sleepFor(pause)) return;
    }
}

void wanPresenceOnce() {
    std::vector<wanBond> bonds = listBonds();
    // With no bonds, no request is sent and g_online keeps its last values.
    if (bonds.empty()) return;
    DeviceIdentity id = ensureDeviceIdentity();
    Json list = Json::array();
    for (const auto& b : bonds) list.push_back(jsonTable({{"bond_id", b.BondID}, {"token", b.Token}}));
    Json body = jsonTable({{"device_id", id.id},
                           {"device_secret", id.secret},
                           {"name", computerName()},
                           {"kind", "desktop"},
                           {"bonds", list}});
    presenceAnswer ans;
    // Whatever was decoded is applied, also after an error.
    (void)wanPOST("/v1/presence", body, into(ans));

    // The lock is taken only after the exchange, so no relay request runs under it.
    std::lock_guard<std::mutex> lk(relayStateMutex());
    for (const auto& peer : ans.Peers) {
        // Flags are keyed by device id; peers missing from the answer keep their previous flag.
        g_online[peer.DeviceID] = peer.Online;
        // Only bonds still stored are refreshed: one the user removed during
        // the exchange is not brought back.
        if (!peer.Name.empty()) refreshBondPeer(peer.DeviceID, peer.Name, peer.Kind);
    }
}

void pollWanInboxOnce() {
    // The bonds are only checked for emptiness; the pending request carries just the identity
    // headers.
    if (listBonds().empty()) return;
    DeviceIdentity id = ensureDeviceIdentity();
    pendingAnswer pending;
    // A failed listing skips the whole pass until the next cycle.
    if (auto st = wanGET("/v1/xfer/pending", id.id, id.secret, into(pending)); !st) return;
    for (const auto& item : pending.Items) {
        auto stored = fetchInboxItem(id, item);
        if (!stored) continue;  // skipped without a message; the others still come
        // The fallback sender label is used when the relay gives no from_name.
        std::string sender = item.FromName.empty() ? std::string("已配对设备") : item.FromName;
        notify("公网收到 · " + sender, *stored);
        setUIHint("公网收到「" + clipPreview(*stored) + "」来自 " + sender);
    }
}

Json wanPeerViewJson(const wanPeerView& row) {
    Json j = Json::object();
    j["name"] = row.Name;
    j["ip"] = row.IP;
    j["kind"] = row.Kind;
    j["self"] = row.Self;
    j["path"] = row.Path;
    j["online"] = row.Online;
    // Empty ids are left out rather than sent as empty strings.
    if (!row.DeviceID.empty()) j["device_id"] = row.DeviceID;
    if (!row.BondID.empty()) j["bond_id"] = row.BondID;
    return j;
}

std::vector<wanPeerView> listWanDevices() {
    std::vector<wanBond> bonds = listBonds();
    std::vector<wanPeerView> rows;
    rows.reserve(bonds.size());
    std::lock_guard<std::mutex> lk(relayStateMutex());
    for (const auto& b : bonds) {
        // A peer with no entry in g_online is shown as offline.
        auto it = g_online.find(b.PeerID);
        rows.push_back({b.PeerName, "wan:" + b.PeerID, b.PeerKind.empty() ? std::string("phone") : b.PeerKind,
                        false, "wan", it != g_online.end() && it->second, b.PeerID, b.BondID});
    }
    return rows;
}

Status pushViaRelay(const std::string& peer_id, const std::string& name, const std::string& path) {
    auto bond = bondByPeerID(peer_id);
    if (!bond) return makeError("未配对");
    DeviceIdentity id = ensureDeviceIdentity();
    // Both the device secret and the bond token are masked in any error text.
    std::vector<std::string> secrets{id.secret, bond->Token};

    http::ClientRequest req;
    req.method = "POST";
    req.url = relayBase() + "/v1/xfer/put";
    req.body_file = path;
    req.headers = {{"Content-Type", "application/octet-stream"},
                   {"X-Device-Id", id.id},
                   {"X-Device-Secret", id.secret},
                   {"X-Bond-Id", bond->BondID},
                   {"X-Bond-Token", bond->Token},
                   {"X-To-Device", peer_id},
                   {"X-Filename", name}};
    std::string answer;
    req.sink = [&answer](const char* data, size_t n) {
        // Only the first 64 KiB (65,536 bytes) of the answer is kept, for quoting in an error. The
        // sink always returns true, so a long answer does not abort the exchange.
        if (answer.size() < kMaxQuotedAnswer) answer.append(data, std::min(n, kMaxQuotedAnswer - answer.size()));
        return true;
    };
    auto res = relayDo(std::move(req), RelayExchange::Transfer, secrets);
    if (!res) return makeError(res.error());
    // The error quotes the trimmed, truncated answer with the secrets masked.
    if (res->status >= 300) return makeError(maskSecrets("中继发送失败: " + trimSpace(answer), secrets));
    return Status::ok();
}

void resetPresenceForTest() {
    std::lock_guard<std::mutex> lk(relayStateMutex());
    g_online.clear();
}
