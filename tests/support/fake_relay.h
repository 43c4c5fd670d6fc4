// FakeRelay: a relay server for tests, on 127.0.0.1 and an ephemeral port.
// It records every request it receives and answers each endpoint by a rule
// the test sets: JSON, an error status with a body, non-JSON, an empty 204,
// or any of these after a delay. Endpoints without a rule answer 404.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json_rules.h"
#include "core/tasks.h"
#include "http/message.h"
#include "http/server.h"

struct RelayCall {
    std::string method;
    std::string path;       // as received, prefix included
    std::string raw_query;  // undecoded
    http::Headers headers;
    std::string body;
    std::chrono::steady_clock::time_point at;  // when the request was complete

    std::string header(std::string_view name) const { return headers.get(name); }
    // The decoded query value, "" when absent.
    std::string query(std::string_view key) const;
    // The body as JSON (null when it is not JSON).
    Json json() const;
};

struct RelayReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // before the answer is written

    static RelayReply json(const Json& value, int status = 200);
    static RelayReply text(int status, std::string body);
    static RelayReply empty(int status = 204);
    RelayReply after(std::chrono::milliseconds d) const;
};

using RelayRule = std::function<RelayReply(const RelayCall&)>;

class FakeRelay {
public:
    // prefix: a path under which the relay lives (e.g. "/relay/v2"), or "".
    explicit FakeRelay(std::string prefix = "");
    ~FakeRelay();
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    // "http://127.0.0.1:<port>" followed by the prefix.
    std::string base() const;
    uint16_t port() const { return port_; }

    // Rules by endpoint path (without the prefix, e.g. "/v1/presence").
    void on(const std::string& endpoint, RelayRule rule);
    void reply(const std::string& endpoint, RelayReply r);

    std::vector<RelayCall> calls() const;
    // Calls to prefix + endpoint.
    std::vector<RelayCall> callsTo(const std::string& endpoint) const;
    size_t count(const std::string& endpoint) const;
    // Waits until at least n calls to endpoint arrived; false on time-out.
    bool waitForCalls(const std::string& endpoint, size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clearCalls();

private:
    struct State {
        std::string prefix;
        mutable std::mutex mu;
        mutable std::condition_variable cv;
        std::map<std::string, RelayRule> rules;
        std::vector<RelayCall> calls;
        Stop closing;  // ends pending delays
    };
    static void serveOne(const std::shared_ptr<State>& st, http::Request& req, http::Response& res);

    std::shared_ptr<State> state_;
    std::unique_ptr<http::Server> server_;
    std::thread thread_;
    uint16_t port_ = 0;
};
