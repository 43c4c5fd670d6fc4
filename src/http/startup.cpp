#include "http/startup.h"

#include <cstdio>
#include <thread>

#include "core/json_rules.h"
#include "core/tasks.h"
#include "desktop/shell.h"
#include "http/client.h"
#include "http/routes.h"

namespace http {

void takeoverLegacy() {
    // Older releases ran with a window that held the port; on Linux there
    // were none, so there is nothing to end.
}

bool tryActivateExisting(uint16_t port, std::chrono::milliseconds timeout) {
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto r = httpGet(base + "/api/status", timeout);
    if (!r) return false;
    auto doc = jsonParse(r->body);
    if (!doc || jsonString(*doc, "service") != "Ferrolink") return false;
    openURL(base + "/ui");
    return true;
}

StartResult startHTTP(const StartOptions& opts) {
    Handler handler;  // built only once the port is ours
    auto listen = [&]() { return Server::listen(opts.host, opts.port, nullptr, opts.server); };
    auto server = listen();
    if (!server) {
        takeoverLegacy();
        std::this_thread::sleep_for(opts.retry_wait);
        server = listen();
        if (!server) {
            if (tryActivateExisting(opts.port, opts.activate_timeout))
                return {StartOutcome::HandedOver, {}};
            return {StartOutcome::Failed, "端口 8899 被其他程序占用: " + server.error()};
        }
    }
    Server* s = server->release();
    s->setHandler(peerMiddleware(buildMux()));
    // The server lives for the rest of the process.
    startTask("http-serve", [s]() {
        try {
            std::printf("[Ferrolink] HTTP server listening on %s\n", s->localAddress().c_str());
            std::fflush(stdout);
            std::string err = s->serve();
            if (!err.empty()) {
                std::printf("[Ferrolink] HTTP server error: %s\n", err.c_str());
                std::fflush(stdout);
            }
        } catch (const std::exception& e) {
            std::printf("[Ferrolink] HTTP panic recovered: %s\n", e.what());
            std::fflush(stdout);
        }
    });
    return {StartOutcome::Serving, {}};
}

}  // namespace http
