// A small HTTPS server for tests of outbound HTTPS (the update check): a CA
// and a certificate for "localhost" made at test time with libcrypto, and a
// server on 127.0.0.1 that answers each request with a scripted reply that
// can misbehave on purpose (no length, a short body, a stall).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A fresh CA and a server certificate signed by it for localhost and
// 127.0.0.1. ca_file is written into dir (for SSL_CERT_FILE).
struct TestCertificates {
    std::string ca_file;
    std::string cert_pem;
    std::string key_pem;
};
TestCertificates makeTestCertificates(const std::string& dir);

class HttpsTestServer {
public:
    struct Reply {
        int status = 200;
        std::string content_type = "application/octet-stream";
        std::string body;
        // Without Content-Length the body ends when the connection closes.
        bool announce_length = true;
        // A Content-Length other than the body's size (a short body).
        std::optional<uint64_t> announced;
        // After this many body bytes nothing more is sent until the server
        // stops.
        size_t stall_after = std::numeric_limits<size_t>::max();
        // Instead of stalling there, reset the connection (a lost link).
        bool reset_there = false;
        // Waited before the answer is sent.
        std::chrono::milliseconds delay{0};
    };
    using Handler = std::function<Reply(const std::string& path)>;

    HttpsTestServer(const TestCertificates& certs, Handler handler);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    uint16_t port() const { return port_; }
    // "https://localhost:<port>" + path.
    std::string url(const std::string& path) const;
    // The paths asked for so far, in order.
    std::vector<std::string> requests() const;
    // Ends every connection (stalled ones too) and the accept loop.
    void stop();

private:
    void acceptLoop();
    void serveConnection(int fd);
    // Sleeps until stop() or d has passed; false when stopped.
    bool waitFor(std::chrono::milliseconds d);

    Handler handler_;
    void* ctx_ = nullptr;  // SSL_CTX
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::thread accept_thread_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::vector<std::thread> conns_;
    std::vector<int> open_fds_;
    std::vector<std::string> requests_;
};
