// Life with bonded devices through the relay server: the relay loop reports
// this device online, learns which bonded devices are online (the presence
// table) and refreshes their names, and fetches the items they sent here;
// pushViaRelay sends an item to a bonded device; listWanDevices gives the
// device-list rows of the bonds.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "core/json_rules.h"
#include "core/result.h"
#include "core/tasks.h"

inline constexpr std::chrono::milliseconds kRelayPause{8000};

// Makes sure the relay identity exists and starts the relay loop.
void startWanLoops();
// Presence, inbox, pause; repeats until stopped. Cycles never overlap.
void relayLoop(const Stop& stop, std::chrono::milliseconds pause = kRelayPause);

// One presence exchange; errors are swallowed. No bonds: nothing is sent.
void wanPresenceOnce();
// One pass over the relay inbox; errors are swallowed. No bonds: nothing is
// asked.
void pollWanInboxOnce();

// A bonded device as a device-list row (the members of a LAN row).
struct wanPeerView {
    std::string Name;
    std::string IP;    // "wan:" + peer id
    std::string Kind;  // "phone" when the bond has none
    bool Self = false;
    std::string Path;  // "wan"
    bool Online = false;
    std::string DeviceID;  // left out of the JSON when empty
    std::string BondID;    // left out of the JSON when empty
};
Json wanPeerViewJson(const wanPeerView& row);
// One row per stored bond, in bond order.
std::vector<wanPeerView> listWanDevices();

// Sends the file at path to the bonded device peer_id under name, streamed
// from disk. The error text can be shown ("未配对", "中继发送失败: ...", or
// the transport error).
Status pushViaRelay(const std::string& peer_id, const std::string& name, const std::string& path);

// For tests: empties the presence table.
void resetPresenceForTest();
