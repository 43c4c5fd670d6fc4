/*
 * Provides the shared test helpers and the ServiceFixture lifecycle. SetUp makes a temporary root
 * and points APPDATA at a configuration folder under it. It then writes a config.json holding only
 * recv_dir, loads it, and starts the real route table on an ephemeral loopback port served by a
 * background thread. TearDown stops that server before deleting the tree, so no handler is still
 * serving while its files are removed. restart reuses the same stop and start pair with new
 * options, and url() always reads the current port_, so a new port after a restart is picked up.
 */
#include "support/service_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/config.h"
#include "core/json_rules.h"
#include "http/routes.h"
#include "platform/signals.h"

namespace fs = std::filesystem;

std::string makeTempDir(const std::string& tag) {
    // mkdtemp replaces the six trailing X characters in place, so the template is built in a
    // mutable string and the returned pointer points into that same buffer.
    std::string tmpl = (fs::temp_directory_path() / ("ferrolink-" + tag + "-XXXXXX")).string();
    char* p = mkdtemp(tmpl.data());
    if (!p) throw std::runtime_error("mkdtemp failed");
    return p;
}

void removeTree(const std::string& path) {
    std::error_code ec;
    // Restore write bits that a test may have taken away.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The error_code overloads keep a missing path or a failed removal from throwing during
    // teardown.
    fs::remove_all(path, ec);
}

void writeFile(const std::string& path, const std::string& data) {
    // Parent folders are created first, so tests can write nested configuration paths without
    // preparing them.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f << data;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int connectLoopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string rawExchange(uint16_t port, const std::string& bytes, int wait_ms) {
    int fd = connectLoopback(port);
    if (fd < 0) return {};
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[8192];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Each poll waits up to wait_ms afresh, so the total time can exceed wait_ms while data
        // keeps arriving; a silent gap of wait_ms or a poll error ends the read.
        if (::poll(&p, 1, wait_ms) <= 0) break;
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        // recv returning 0 means the server closed the connection, which ends the exchange.
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    return out;
}

void ServiceFixture::SetUp() {
    platform::ignoreBrokenPipe();
    root_ = makeTempDir("svc");
    recv_dir_ = root_ + "/recv";
    appdata_ = root_ + "/appdata";
    fs::create_directories(appdata_ + "/Ferrolink");
    // APPDATA must be set before loadConfig so the configuration path resolves inside the
    // temporary root; the final 1 overwrites any inherited value.
    setenv("APPDATA", appdata_.c_str(), 1);
    Json cfg = Json::object();
    cfg["recv_dir"] = recv_dir_;
    // Only recv_dir is written, so every other setting starts from its default and received files
    // land under root_.
    writeFile(appdata_ + "/Ferrolink/config.json", jsonMarshal(cfg));
    loadConfig();
    startServer({});
}

void ServiceFixture::TearDown() {
    stopServer();
    removeTree(root_);
}

void ServiceFixture::restart(const http::ServerOptions& opts) {
    stopServer();
    startServer(opts);
}

void ServiceFixture::startServer(const http::ServerOptions& opts) {
    // Port 0 lets the kernel pick a free port, which port() then reports.
    auto s = http::Server::listen("127.0.0.1", 0, http::peerMiddleware(http::buildMux()), opts);
    // A failed ASSERT here returns only from startServer and leaves server_ empty, which
    // stopServer's null check tolerates in TearDown.
    ASSERT_TRUE(s.has_value()) << s.error();
    server_ = std::move(*s);
    port_ = server_->port();
    // serve() blocks on this thread until stopServer calls stop().
    serve_thread_ = std::thread([this] { server_->serve(); });
}

void ServiceFixture::stopServer() {
    // The null check lets stopServer run after a failed start or a second time without touching a
    // missing server.
    if (!server_) return;
    server_->stop();
    // The thread is joined before reset, so serve() has returned before the server object is
    // destroyed.
    if (serve_thread_.joinable()) serve_thread_.join();
    server_.reset();
}

std::string ServiceFixture::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

Result<http::ClientResponse> ServiceFixture::get(const std::string& path) {
    return http::httpGet(url(path), std::chrono::seconds(10));
}

Result<http::ClientResponse> ServiceFixture::request(
    const std::string& method, const std::string& path, const std::string& body,
    std::vector<std::pair<std::string, std::string>> headers) {
    http::ClientRequest r;
    r.method = method;
    r.url = url(path);
    r.body = body;
    r.headers = std::move(headers);
    r.timeout = std::chrono::seconds(10);
    return http::httpDo(r);
}

bool pathExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

Json ServiceFixture::requestJson(const std::string& method, const std::string& path,
                                 const std::string& body,
                                 std::vector<std::pair<std::string, std::string>> headers) {
    auto r = request(method, path, body, std::move(headers));
    EXPECT_TRUE(r.has_value()) << r.error();
    // On a transport failure the expectation is recorded and a null Json is returned so the test
    // can continue.
    if (!r) return Json();
    // A status other than 200 is recorded as a failure, but the body is still parsed and returned.
    EXPECT_EQ(r->status, 200);
    auto j = jsonParse(r->body);
    EXPECT_TRUE(j.has_value()) << r->body;
    return j ? *j : Json();
}
