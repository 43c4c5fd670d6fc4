// Taking port 8899 at start: the listener, the hand-over to a running
// instance, and the serve task.
#pragma once
#include <chrono>
#include <string>

#include "core/result.h"
#include "http/server.h"

namespace http {

struct StartOptions {
    std::string host;                                    // "" = every address
    uint16_t port = 8899;
    std::chrono::milliseconds retry_wait{900};           // before the second listen
    std::chrono::milliseconds activate_timeout{5000};    // bound on the status probe
    ServerOptions server;
};

// Ends older windowed instances of the program; nothing to do on Linux.
void takeoverLegacy();
// True when our service answers /api/status on the port (its page has then
// been opened in the browser).
bool tryActivateExisting(uint16_t port, std::chrono::milliseconds timeout);

enum class StartOutcome { Serving, HandedOver, Failed };
struct StartResult {
    StartOutcome outcome = StartOutcome::Failed;
    std::string error;  // "端口 8899 被其他程序占用: ..." when Failed
};
// Holds the port and starts the serve task, or hands over, or fails.
StartResult startHTTP(const StartOptions& opts = {});

}  // namespace http
