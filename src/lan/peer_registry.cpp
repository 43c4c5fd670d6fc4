#include "lan/peer_registry.h"

// The registry itself (devices, probes, the device list) arrives with LAN
// discovery; until then requests are not recorded.
void notePeer(const http::Request&) {}
