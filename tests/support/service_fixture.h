// ServiceFixture: the real server with the full route table on 127.0.0.1 and
// an ephemeral port, with a temporary receive directory and configuration
// folder. Every integration test reuses it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "core/json_rules.h"
#include "http/client.h"
#include "http/server.h"

std::string makeTempDir(const std::string& tag);
void removeTree(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
std::string readFile(const std::string& path);
bool pathExists(const std::string& path);

// A TCP connection to 127.0.0.1:port (-1 when refused).
int connectLoopback(uint16_t port);

// Sends raw bytes on a fresh connection and returns what came back until the
// peer closed or `wait_ms` passed without data.
std::string rawExchange(uint16_t port, const std::string& bytes, int wait_ms = 2000);

class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Restarts the server with other options (short time-outs in tests).
    void restart(const http::ServerOptions& opts);

    std::string url(const std::string& path) const;
    Result<http::ClientResponse> get(const std::string& path);
    Result<http::ClientResponse> request(const std::string& method, const std::string& path,
                                         const std::string& body = {},
                                         std::vector<std::pair<std::string, std::string>> headers = {});
    // A request whose answer must be status 200 with a JSON body; the parsed
    // body, or null after a recorded failure.
    Json requestJson(const std::string& method, const std::string& path, const std::string& body = {},
                     std::vector<std::pair<std::string, std::string>> headers = {});

    std::string root_;       // temporary root
    std::string recv_dir_;   // receive directory (recv_dir in config.json)
    std::string appdata_;    // APPDATA: the configuration folder's parent
    uint16_t port_ = 0;
    std::unique_ptr<http::Server> server_;
    std::thread serve_thread_;

private:
    void startServer(const http::ServerOptions& opts);
    void stopServer();
};
