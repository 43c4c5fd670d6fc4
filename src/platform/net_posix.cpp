/*
 * Implements the TCP listener and connections on non-blocking calls paired with poll. Each read,
 * write and file send therefore waits at most the idle time for progress, not for the whole
 * transfer. A connection owns its socket and closes it on destruction. The listener binds
 * dual-stack where possible and returns accepted sockets with Nagle's delay turned off. The
 * remaining helpers parse addresses and ask the routing table for a local address through a UDP
 * connect that sends no packet.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sys_error.h"

namespace platform {

namespace {

std::string errText(int err) { return sysErrorText(err); }

// Returns true once poll reports the fd, which includes error and hang-up states, and false on a
// time-out or a poll failure other than EINTR. Each EINTR restarts the full timeout.
bool waitFd(int fd, short events, Millis timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

std::string sockaddrText(const sockaddr_storage& ss) {
    char buf[INET6_ADDRSTRLEN] = {0};
    if (ss.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
        return std::string(buf) + ":" + std::to_string(ntohs(a->sin_port));
    }
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(a->sin6_port));
}

}  // namespace

TcpConn::TcpConn(int fd, std::string remote) : fd_(fd), remote_(std::move(remote)) {}
TcpConn::~TcpConn() { ::close(fd_); }

void TcpConn::shutdownBoth() { ::shutdown(fd_, SHUT_RDWR); }

bool TcpConn::waitReadable(Millis idle) { return waitFd(fd_, POLLIN, idle); }

Result<size_t> TcpConn::readSome(char* buf, size_t n, Millis idle) {
    for (;;) {
        // MSG_DONTWAIT tries without blocking first, so data that is already buffered returns at
        // once and poll is entered only when nothing is waiting.
        ssize_t r = ::recv(fd_, buf, n, MSG_DONTWAIT);
        if (r >= 0) return static_cast<size_t>(r);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return makeError(errText(errno));
        if (!waitFd(fd_, POLLIN, idle)) return makeError("timeout");
    }
}

Status TcpConn::writeAll(const char* data, size_t n, Millis idle) {
    return writeAll2(data, n, nullptr, 0, idle);
}

Status TcpConn::writeAll2(const char* a, size_t an, const char* b, size_t bn, Millis idle) {
    iovec iov[2] = {{const_cast<char*>(a), an}, {const_cast<char*>(b), bn}};
    // With no second buffer only one iovec is passed, so a null b never reaches sendmsg.
    int cnt = bn ? 2 : 1;
    iovec* cur = iov;
    while (cnt > 0) {
        msghdr msg{};
        msg.msg_iov = cur;
        msg.msg_iovlen = cnt;
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of raising SIGPIPE.
        ssize_t w = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return makeError(errText(errno));
            if (!waitFd(fd_, POLLOUT, idle)) return makeError("timeout");
            continue;
        }
        size_t left = static_cast<size_t>(w);
        // Skips the buffers that were fully sent and trims the one that was partly sent. Example:
        // an=100, bn=50 and w=120 drop a and leave b advanced by 20 with 30 bytes left.
        while (cnt > 0 && left >= cur->iov_len) {
            left -= cur->iov_len;
            ++cur;
            --cnt;
        }
        if (cnt > 0) {
            cur->iov_base = static_cast<char*>(cur->iov_base) + left;
            cur->iov_len -= left;
        }
    }
    return Status::ok();
}

Status TcpConn::sendFile(const std::string& path, uint64_t offset, uint64_t length, Millis idle,
                         uint64_t* sent) {
    *sent = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return makeError(errText(errno));
    off_t off = static_cast<off_t>(offset);
    Status st;
    while (*sent < length) {
        // Each call asks for at most 1 GiB (1u << 30), so a 3 GiB range takes at least three
        // calls.
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - *sent, 1u << 30));
        // sendfile advances off itself, so the next call continues where the peer stopped
        // accepting.
        ssize_t w = ::sendfile(fd_, fd, &off, chunk);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                if (!waitFd(fd_, POLLOUT, idle)) { st = makeError("timeout"); break; }
                continue;
            }
            st = makeError(errText(errno));
            break;
        }
        // A zero return before length is reached means the file holds less than the requested
        // range, for example when it was cut short after its size was taken.
        if (w == 0) { st = makeError("file ended early"); break; }
        *sent += static_cast<uint64_t>(w);
    }
    ::close(fd);
    return st;
}

Result<std::unique_ptr<TcpListener>> TcpListener::listen(const std::string& host, uint16_t port) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family = AF_INET6;
    // An empty host or "::" binds the IPv6 wildcard; with IPV6_V6ONLY cleared below, that socket
    // accepts IPv4 as well.
    if (host.empty() || host == "::") {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_any;
        a->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
        if (inet_pton(AF_INET, host.c_str(), &a4->sin_addr) == 1) {
            family = AF_INET;
            a4->sin_family = AF_INET;
            a4->sin_port = htons(port);
            len = sizeof(sockaddr_in);
        } else if (inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) == 1) {
            a6->sin6_family = AF_INET6;
            a6->sin6_port = htons(port);
            len = sizeof(sockaddr_in6);
        } else {
            return makeError("listen tcp " + host + ": bad address");
        }
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only an empty host falls back to IPv4; an explicit "::" fails when no IPv6 socket can be
    // made.
    if (fd < 0 && family == AF_INET6 && host.empty()) {
        // No IPv6 on this machine: fall back to every IPv4 address.
        family = AF_INET;
        ss = {};
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        a->sin_port = htons(port);
        len = sizeof(sockaddr_in);
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    std::string what = "listen tcp " + (host.empty() ? std::string() : host) + ":" + std::to_string(port);
    if (fd < 0) return makeError(what + ": " + errText(errno));
    int one = 1, zero = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 1024) != 0) {
        int err = errno;
        ::close(fd);
        return makeError(what + ": bind: " + errText(err));
    }
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
    std::string local = sockaddrText(bound);
    uint16_t p = bound.ss_family == AF_INET
                     ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                     : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    return std::unique_ptr<TcpListener>(new TcpListener(fd, p, local));
}

TcpListener::~TcpListener() { close(); }

void TcpListener::close() {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
}

Result<std::unique_ptr<TcpConn>> TcpListener::accept() {
    for (;;) {
        if (fd_ < 0) return makeError("use of closed network connection");
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int c = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
        if (c < 0) {
            // Aborted handshakes and interrupts are retried at once. When descriptors run out,
            // accept waits 5 ms before retrying instead of failing the listener.
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                if (errno == EMFILE || errno == ENFILE) ::usleep(5000);
                continue;
            }
            // Once close() has set fd_ to -1, a failed accept is reported as a closed listener.
            if (fd_ < 0) return makeError("use of closed network connection");
            return makeError(errText(errno));
        }
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return std::make_unique<TcpConn>(c, sockaddrText(ss));
    }
}

std::optional<std::string> routeLocalAddress(const std::string& host, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // connect on a UDP socket only picks a route and a source address, and no packet leaves. Only
    // IPv4 host literals are accepted here.
    if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    sockaddr_in me{};
    socklen_t len = sizeof me;
    bool ok = ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) == 0;
    ::close(fd);
    if (!ok) return std::nullopt;
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &me.sin_addr, buf, sizeof buf);
    return std::string(buf);
}

std::optional<std::pair<std::string, std::string>> splitHostPort(const std::string& addr) {
    if (!addr.empty() && addr[0] == '[') {
        size_t close = addr.find(']');
        // The bracketed form needs "]:" right after the address, so "[::1]" without a port yields
        // nullopt.
        if (close == std::string::npos || close + 1 >= addr.size() || addr[close + 1] != ':')
            return std::nullopt;
        return std::make_pair(addr.substr(1, close - 1), addr.substr(close + 2));
    }
    size_t colon = addr.rfind(':');
    if (colon == std::string::npos || addr.find(':') != colon) return std::nullopt;
    return std::make_pair(addr.substr(0, colon), addr.substr(colon + 1));
}

bool parseIP(const std::string& text, bool* is_v4, uint32_t* v4, unsigned char v6[16]) {
    in_addr a4{};
    in6_addr a6{};
    if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
        *is_v4 = true;
        *v4 = ntohl(a4.s_addr);
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
        std::memcpy(v6, a6.s6_addr, 16);
        static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(v6, kMapped, 12) == 0) {
            *is_v4 = true;
            *v4 = (uint32_t(v6[12]) << 24) | (uint32_t(v6[13]) << 16) | (uint32_t(v6[14]) << 8) | v6[15];
        } else {
            *is_v4 = false;
        }
        return true;
    }
    return false;
}

}  // namespace platform
