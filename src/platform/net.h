// TCP listener and connections with inactivity time-outs, and the routing
// lookup behind localIP. The only socket code outside Asio/curl.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace platform {

using Millis = std::chrono::milliseconds;

class TcpConn {
public:
    explicit TcpConn(int fd, std::string remote);
    ~TcpConn();
    TcpConn(const TcpConn&) = delete;
    TcpConn& operator=(const TcpConn&) = delete;

    // Reads what is available, waiting at most `idle` for the first byte.
    // 0 means the peer closed; an error "timeout" when nothing arrived.
    Result<size_t> readSome(char* buf, size_t n, Millis idle);
    // Waits until at least one byte can be read; false on time-out or close.
    bool waitReadable(Millis idle);
    // Writes every byte; fails when the peer accepts nothing for `idle`.
    Status writeAll(const char* data, size_t n, Millis idle);
    // Two buffers in one system call where possible (headers + small body).
    Status writeAll2(const char* a, size_t an, const char* b, size_t bn, Millis idle);
    // Copies [offset, offset+length) of a file to the peer (sendfile on Linux).
    // `sent` receives the number of bytes the peer accepted.
    Status sendFile(const std::string& path, uint64_t offset, uint64_t length, Millis idle,
                    uint64_t* sent);
    const std::string& remoteAddress() const { return remote_; }
    void shutdownBoth();

private:
    int fd_;
    std::string remote_;
};

class TcpListener {
public:
    // host "" listens on every address, dual-stack ("[::]:port") when IPv6
    // exists, else 0.0.0.0. Port 0 picks a free port.
    static Result<std::unique_ptr<TcpListener>> listen(const std::string& host, uint16_t port);
    ~TcpListener();
    // Blocks until a connection arrives; an error after close().
    Result<std::unique_ptr<TcpConn>> accept();
    void close();
    uint16_t port() const { return port_; }
    // Like "[::]:8899" or "127.0.0.1:40123".
    const std::string& localAddress() const { return local_; }

private:
    TcpListener(int fd, uint16_t port, std::string local) : fd_(fd), port_(port), local_(std::move(local)) {}
    int fd_;
    uint16_t port_;
    std::string local_;
};

// The local address the routing table would use to reach host:port (a UDP
// "connect", no packet sent), or nullopt when there is none.
std::optional<std::string> routeLocalAddress(const std::string& host, uint16_t port);

// Splits "ip:port" / "[v6]:port"; nullopt when there is no port part.
std::optional<std::pair<std::string, std::string>> splitHostPort(const std::string& addr);
// Parses an IPv4 or IPv6 literal; false when it is not an address. For IPv4
// (and IPv4-mapped IPv6) sets v4 to the host-order address.
bool parseIP(const std::string& text, bool* is_v4, uint32_t* v4, unsigned char v6[16]);

}  // namespace platform
