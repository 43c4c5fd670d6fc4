// The registry of devices seen on the LAN.
#pragma once
#include "http/message.h"

// Called by the peer-noting hook for requests of phones and desktops; returns
// at once.
void notePeer(const http::Request& req);
