// The route table of port 8899 and the peer-noting hook around it.
#pragma once
#include "http/message.h"
#include "http/router.h"

namespace http {
// Every route, registered once before serving starts. Also creates the
// folder behind /linux/.
Mux buildMux();
// Notes phones and desktops (by the raw path) before the table sees them.
Handler peerMiddleware(Mux mux);
}  // namespace http
