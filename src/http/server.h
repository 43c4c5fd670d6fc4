// The HTTP/1.1 server: one thread accepts, each connection runs on its own
// thread with blocking reads (Beast's parser over our timed socket), so a
// handler may block without stalling anyone else.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/result.h"
#include "http/message.h"

namespace platform {
class TcpListener;
class TcpConn;
}  // namespace platform

namespace http {

using std::chrono::milliseconds;

// Time-outs are inactivity limits, so a large transfer on a slow link is not
// cut off as long as bytes keep moving.
struct ServerOptions {
    milliseconds header_timeout{60'000};   // request headers complete within
    milliseconds body_idle{60'000};        // no body byte for this long
    milliseconds write_idle{120'000};      // peer accepts no byte for this long
    milliseconds keepalive_idle{60'000};   // idle between requests
    int max_connections = 1024;
    uint32_t max_header_bytes = 64 * 1024;
};

class Server {
public:
    // Binds host:port ("" = every address, dual-stack). Port 0 picks one.
    static Result<std::unique_ptr<Server>> listen(const std::string& host, uint16_t port,
                                                  Handler handler, ServerOptions opts = {});
    ~Server();

    // Replaces the handler; only before serve() starts.
    void setHandler(Handler h) { handler_ = std::move(h); }
    uint16_t port() const;
    std::string localAddress() const;  // e.g. "[::]:8899"
    // Accepts until stop(); returns the error that ended serving ("" after stop).
    std::string serve();
    // Stops accepting and closes the listener; running connections finish.
    void stop();
    int activeConnections() const { return active_.load(); }

private:
    Server(std::unique_ptr<platform::TcpListener> l, Handler h, ServerOptions o);
    void runConnection(std::unique_ptr<platform::TcpConn> conn);

    std::unique_ptr<platform::TcpListener> listener_;
    Handler handler_;
    ServerOptions opts_;
    std::atomic<int> active_{0};
    std::atomic<bool> stopping_{false};
    std::mutex conns_mu_;
    std::set<platform::TcpConn*> conns_;  // shut down by stop()
};

}  // namespace http
