/*
 * Reads and writes the relay settings, device identity and bonds held in the shared configuration
 * record. Readers take configMutex shared and return copies. Writers take it exclusive and call
 * saveConfigLocked while still holding it, discarding its result.
 */
#include "relay/identity.h"

#include <mutex>
#include <shared_mutex>

#include <openssl/rand.h>

std::string relayBase() {
    std::string base;
    {
        std::shared_lock lk(configMutex());
        base = configRecordLocked().RelayURL;
    }
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base.empty() ? std::string(kDefaultRelayBase) : base;
}

std::string randHex(size_t n) {
    std::string bytes(n, '\0');
    // When the random source fails the result is empty, and ensureDeviceIdentity treats that as a
    // missing half on its next call.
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

std::vector<wanBond> listBonds() {
    std::shared_lock lk(configMutex());
    const auto& bonds = configRecordLocked().WanBonds;
    return bonds ? *bonds : std::vector<wanBond>{};
}

void upsertBond(const wanBond& bond) {
    std::unique_lock lk(configMutex());
    auto& bonds = configRecordLocked().WanBonds;
    if (!bonds) bonds.emplace();
    wanBond* match = nullptr;
    for (auto& b : *bonds)
        if (b.BondID == bond.BondID) { match = &b; break; }
    // The whole list is searched for a bond id match first, so a bond with a known id replaces
    // that entry even when an earlier entry has the same peer id.
    if (!match)
        for (auto& b : *bonds)
            if (b.PeerID == bond.PeerID) { match = &b; break; }
    if (match) *match = bond;
    else bonds->push_back(bond);
    (void)saveConfigLocked();
}

void removeBond(const std::string& bond_id) {
    std::unique_lock lk(configMutex());
    auto& bonds = configRecordLocked().WanBonds;
    // A missing list becomes an empty one, so the save writes an empty bond list.
    if (!bonds) bonds.emplace();
    std::erase_if(*bonds, [&](const wanBond& b) { return b.BondID == bond_id; });
    (void)saveConfigLocked();
}

void refreshBondPeer(const std::string& peer_id, const std::string& name, const std::string& kind) {
    std::unique_lock lk(configMutex());
    auto& bonds = configRecordLocked().WanBonds;
    if (!bonds) return;
    bool changed = false;
    for (auto& b : *bonds) {
        // A bond whose name already matches is skipped, so a changed kind alone is never stored.
        if (b.PeerID != peer_id || b.PeerName == name) continue;
        b.PeerName = name;
        if (!kind.empty()) b.PeerKind = kind;
        changed = true;
    }
    if (changed) (void)saveConfigLocked();
}

std::optional<wanBond> bondByPeerID(const std::string& peer_id) {
    std::shared_lock lk(configMutex());
    const auto& bonds = configRecordLocked().WanBonds;
    if (!bonds) return std::nullopt;
    for (const auto& b : *bonds)
        if (b.PeerID == peer_id) return b;
    return std::nullopt;
}
