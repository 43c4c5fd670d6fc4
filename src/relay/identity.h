// Where the relay server is, this device's relay identity (id and secret,
// created on first start and kept in config.json) and the stored bonds with
// remote devices. Every relay module goes through these operations; they all
// run under the configuration lock, and the writers save config.json before
// they release it.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"

// The relay server used when relay_url is empty.
inline constexpr const char* kDefaultRelayBase = "https://relay.ferrolink.app";

// relay_url with every trailing "/" removed, or the built-in base when that
// leaves nothing.
std::string relayBase();

// n random bytes from the operating system's secure source, as 2n lower-case
// hex digits.
std::string randHex(size_t n);
struct DeviceIdentity {
    std::string id;      // 32 hex digits
    std::string secret;  // 48 hex digits; sent only to the relay server
};
// Creates and saves the identity when either half is missing.
DeviceIdentity ensureDeviceIdentity();

// Copies of the stored bonds, in the order they were first added.
std::vector<wanBond> listBonds();
// Replaces the first bond with the same bond id (else the same peer id) in
// place, or appends the bond; saves.
void upsertBond(const wanBond& bond);
// Drops every bond with this bond id; saves even when none matched.
void removeBond(const std::string& bond_id);
// Presence refresh, under one hold of the lock: every stored bond of this
// peer whose name differs gets the name, and the kind when one is given;
// saves when anything changed. Bonds removed meanwhile stay removed.
void refreshBondPeer(const std::string& peer_id, const std::string& name, const std::string& kind);
// A copy of the first bond of this peer, or nullopt.
std::optional<wanBond> bondByPeerID(const std::string& peer_id);
