// The server core with handlers of the test's own: malformed requests,
// exceptions, time-outs, bodies and keep-alive.
#include "http/server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "http/router.h"
#include "platform/signals.h"
#include "support/service_fixture.h"

namespace {

// Runs the server core against three handlers of its own on a loopback port chosen by the system,
// with serve() on a background thread.
class ServerCore : public ::testing::Test {
protected:
    void SetUp() override {
        // Writes to sockets the test has already closed must not raise a signal that ends the
        // process.
        platform::ignoreBrokenPipe();
        mux_.handle("/", [](http::Request&, http::Response& res) { res.write("root"); });
        mux_.handle("/throw", [](http::Request&, http::Response&) -> void {
            throw std::runtime_error("boom");
        });
        // The echo handler reads the body in 4096-byte pieces until a read returns 0. On a read
        // error, it stores the message in body_error_ and answers "error", and the stalled-body
        // test checks both.
        mux_.handle("/echo", [this](http::Request& req, http::Response& res) {
            std::string body;
            char buf[4096];
            for (;;) {
                auto r = req.body->read(buf, sizeof buf);
                if (!r) {
                    body_error_ = r.error();
                    res.write("error");
                    return;
                }
                if (*r == 0) break;
                body.append(buf, *r);
            }
            res.write(body);
        });
        // The server starts with default options; tests that need other limits stop it and start
        // again.
        start({});
    }
    void TearDown() override { stop(); }

    void start(http::ServerOptions opts) {
        // The handler captures its own copy of mux_, made at start, so it serves the routes
        // registered before that point.
        auto mux = mux_;
        auto s = http::Server::listen("127.0.0.1", 0,
                                      [mux](http::Request& q, http::Response& r) { mux.serve(q, r); }, opts);
        ASSERT_TRUE(s.has_value());
        server_ = std::move(*s);
        port_ = server_->port();
        thread_ = std::thread([this] { server_->serve(); });
    }
    void stop() {
        // This returns early when no server is running, so TearDown after a failed start does not
        // join a thread that never started.
        if (!server_) return;
        // stop() must come first so that serve() returns and the join can finish.
        server_->stop();
        thread_.join();
        server_.reset();
    }
    std::string exchange(const std::string& bytes, int wait_ms = 2000) {
        return rawExchange(port_, bytes, wait_ms);
    }

    http::Mux mux_;
    std::unique_ptr<http::Server> server_;
    std::thread thread_;
    uint16_t port_ = 0;
    std::string body_error_;
};

int connectTo(uint16_t port) {
    // A failed connect is recorded as a test failure, but the negative descriptor is still
    // returned.
    int fd = connectLoopback(port);
    EXPECT_GE(fd, 0);
    return fd;
}

// True when the peer closed the connection within ms.
bool closedWithin(int fd, int ms) {
    char buf[4096];
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The loop polls in 50 ms slices and discards any data it reads. A recv result of 0 (end of
    // stream) or an error counts as closed; a peer that stays open and silent yields false once ms
    // has passed.
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r <= 0) return true;
        }
    }
    return false;
}

}  // namespace

TEST_F(ServerCore, MalformedRequestsGet400AndClose) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The cases are a line that is not a request line, an unknown version, 100000 bytes in one
    // header, a chunk size that is not hex, and a negative Content-Length.
    const Case kCases[] = {
        {"bad request line", "GARBAGE\r\n\r\n"},
        {"bad version", "GET / HTTP/9\r\n\r\n"},
        {"oversized headers", "GET / HTTP/1.1\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n"},
        {"bad chunk size", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\nabc\r\n0\r\n\r\n"},
        {"bad content length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -4\r\n\r\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string out = exchange(c.bytes);
        EXPECT_EQ(out.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << out.substr(0, 200);
    }
    // Still serving.
    EXPECT_NE(exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").find("root"), std::string::npos);
}

// A handler that throws must yield a 500, and the next connection must still get a 200.
TEST_F(ServerCore, ExceptionInHandlerAnswers500AndServerGoesOn) {
    std::string out = exchange("GET /throw HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(out.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << out;
    out = exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(ServerCore, BodiesStreamPlainAndChunked) {
    std::string big(300000, 'q');
    http::ClientRequest req;
    req.method = "POST";
    req.url = "http://127.0.0.1:" + std::to_string(port_) + "/echo";
    req.body = big;
    req.timeout = std::chrono::seconds(5);
    // The 300000-byte body goes through the HTTP client. The chunked body is sent raw, and its two
    // chunks "hello" and " world" must come back joined.
    auto r = http::httpDo(req);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->body, big);

    std::string out = exchange(
        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    EXPECT_NE(out.find("\r\n\r\nhello world"), std::string::npos) << out;
}

TEST_F(ServerCore, KeepAliveCarriesSeveralRequests) {
    // Two requests are written at once on one connection, and only the second asks to close, so
    // two status lines must come back.
    std::string two = "GET / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    std::string out = exchange(two);
    size_t first = out.find("HTTP/1.1 200 OK");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find("HTTP/1.1 200 OK", first + 1), std::string::npos) << out;
}

TEST_F(ServerCore, StalledBodyIsCutAfterInactivityNotBefore) {
    stop();
    http::ServerOptions o;
    // With a 300 ms idle limit, six 10-byte sends 100 ms apart last about 600 ms in total, yet no
    // gap reaches the limit, so the body is not cut. The stall comes after 60 of the 100 declared
    // bytes.
    o.body_idle = std::chrono::milliseconds(300);
    start(o);
    int fd = connectTo(port_);
    std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // Bytes that keep coming keep the connection, even past the limit in total.
    for (int i = 0; i < 6; ++i) {
        ::send(fd, "0123456789", 10, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Then the client stalls mid-body: the handler sees a read error and the
    // connection is closed.
    std::string out;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 3000), 0);
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r > 0) out.assign(buf, r);
    EXPECT_NE(out.find("error"), std::string::npos) << out;
    EXPECT_NE(out.find("Connection: close"), std::string::npos) << out;
    EXPECT_TRUE(closedWithin(fd, 2000));
    // The handler's failed read carries this message, which shows the cut came from the idle
    // limit.
    EXPECT_EQ(body_error_, "i/o timeout");
    ::close(fd);
}

TEST_F(ServerCore, IncompleteHeadersAndIdleKeepAliveAreClosed) {
    stop();
    http::ServerOptions o;
    o.header_timeout = std::chrono::milliseconds(300);
    o.keepalive_idle = std::chrono::milliseconds(300);
    start(o);
    int fd = connectTo(port_);
    ::send(fd, "GET / HTTP/1.1\r\nHo", 18, MSG_NOSIGNAL);
    EXPECT_TRUE(closedWithin(fd, 2000));
    ::close(fd);

    fd = connectTo(port_);  // says nothing at all
    // A connection that sends nothing is closed as well; with both limits at 300 ms, the check
    // only needs a close within 2 s.
    EXPECT_TRUE(closedWithin(fd, 2000));
    ::close(fd);
}

TEST_F(ServerCore, ConnectionCapDropsExtraConnections) {
    stop();
    http::ServerOptions o;
    // The pause before the third connect lets the first two be accepted and take both slots. After
    // all three are closed and 200 ms pass, a slot is free again and a new request is served.
    o.max_connections = 2;
    start(o);
    int a = connectTo(port_), b = connectTo(port_);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int c = connectTo(port_);
    EXPECT_TRUE(closedWithin(c, 2000));
    ::close(a);
    ::close(b);
    ::close(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").find("root"), std::string::npos);
}
