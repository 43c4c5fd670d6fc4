/*
 * Implements the test relay: a local HTTP server whose handler records each request as a RelayCall
 * and answers it with the rule registered for its full path, or with a plain-text 404. Rules,
 * calls, the mutex, the condition variable and the closing signal live in a shared State. The
 * server callback holds its own reference to that State, so a handler still running during
 * destruction never touches a freed FakeRelay. Tests register rules with on or reply, then read
 * the recorded calls or block in waitForCalls, which wakes each time serveOne appends a call.
 */
#include "support/fake_relay.h"

#include <stdexcept>

#include "core/text.h"

// A missing key gives "" because value_or replaces an absent result.
std::string RelayCall::query(std::string_view key) const {
    return queryValue(raw_query, key).value_or("");
}

// A body that fails to parse yields a default-constructed Json.
Json RelayCall::json() const {
    auto doc = jsonParse(body);
    return doc ? *doc : Json();
}

RelayReply RelayReply::json(const Json& value, int status) {
    RelayReply r;
    r.status = status;
    r.body = value.dump();
    return r;
}

RelayReply RelayReply::text(int status, std::string body) {
    RelayReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "text/plain; charset=utf-8";
    return r;
}

RelayReply RelayReply::empty(int status) {
    RelayReply r;
    r.status = status;
    // With content_type cleared, serveOne sets no Content-Type header at all.
    r.content_type.clear();
    return r;
}

// Returns a changed copy, so one base reply can be reused with different delays.
RelayReply RelayReply::after(std::chrono::milliseconds d) const {
    RelayReply r = *this;
    r.delay = d;
    return r;
}

FakeRelay::FakeRelay(std::string prefix) : state_(std::make_shared<State>()) {
    state_->prefix = std::move(prefix);
    auto st = state_;  // handlers may outlive this object by a moment
    auto s = http::Server::listen("127.0.0.1", 0,
                                  [st](http::Request& req, http::Response& res) { serveOne(st, req, res); });
    if (!s) throw std::runtime_error("fake relay: " + s.error());
    server_ = std::move(*s);
    port_ = server_->port();
    // Serving runs on its own thread; port_ is read before it starts, and the constructor throws
    // if listening failed.
    thread_ = std::thread([this] { server_->serve(); });
}

FakeRelay::~FakeRelay() {
    // Closing is signalled first so a handler sleeping in a delay returns at once; then the server
    // stops and the thread is joined before the server is destroyed.
    state_->closing.request();
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

std::string FakeRelay::base() const { return "http://127.0.0.1:" + std::to_string(port_) + state_->prefix; }

void FakeRelay::on(const std::string& endpoint, RelayRule rule) {
    std::lock_guard<std::mutex> lk(state_->mu);
    // Rules are keyed by prefix plus endpoint, which matches the full path recorded for each call;
    // registering the same endpoint again replaces its rule.
    state_->rules[state_->prefix + endpoint] = std::move(rule);
}

void FakeRelay::reply(const std::string& endpoint, RelayReply r) {
    // The reply is captured by value, so every call to this endpoint gets the same answer.
    on(endpoint, [r](const RelayCall&) { return r; });
}

std::vector<RelayCall> FakeRelay::calls() const {
    std::lock_guard<std::mutex> lk(state_->mu);
    return state_->calls;
}

std::vector<RelayCall> FakeRelay::callsTo(const std::string& endpoint) const {
    std::lock_guard<std::mutex> lk(state_->mu);
    std::vector<RelayCall> out;
    for (const auto& c : state_->calls)
        if (c.path == state_->prefix + endpoint) out.push_back(c);
    return out;
}

size_t FakeRelay::count(const std::string& endpoint) const { return callsTo(endpoint).size(); }

bool FakeRelay::waitForCalls(const std::string& endpoint, size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lk(state_->mu);
    std::string path = state_->prefix + endpoint;
    // The predicate recounts matching calls on each wake-up and also returns true at once if
    // enough calls arrived before the wait began.
    return state_->cv.wait_for(lk, timeout, [&] {
        size_t k = 0;
        for (const auto& c : state_->calls) k += c.path == path;
        return k >= n;
    });
}

void FakeRelay::clearCalls() {
    std::lock_guard<std::mutex> lk(state_->mu);
    state_->calls.clear();
}

void FakeRelay::serveOne(const std::shared_ptr<State>& st, http::Request& req, http::Response& res) {
    // Body and arrival time, the last two fields, are filled in below.
    RelayCall call{req.method, req.path, req.raw_query, req.headers, {}, {}};
    if (req.body) {
        char buf[16384];
        for (;;) {
            auto n = req.body->read(buf, sizeof buf);
            // Reading stops on a read error or at end of body (zero bytes); whatever was read so
            // far is kept.
            if (!n || *n == 0) break;
            call.body.append(buf, *n);
        }
    }
    call.at = std::chrono::steady_clock::now();
    RelayRule rule;
    {
        std::lock_guard<std::mutex> lk(st->mu);
        st->calls.push_back(call);
        // The call is recorded and the rule copied under the lock, but the rule runs after the
        // lock is released, so a rule may call back into FakeRelay without deadlocking.
        if (auto it = st->rules.find(call.path); it != st->rules.end()) rule = it->second;
    }
    st->cv.notify_all();
    RelayReply r = rule ? rule(call) : RelayReply::text(404, "not found\n");
    // When sleepFor returns false (closing was requested), the connection is closed with no answer
    // written.
    if (r.delay.count() > 0 && !st->closing.sleepFor(r.delay)) {
        res.close_connection = true;
        return;
    }
    res.status = r.status;
    if (!r.content_type.empty()) res.setHeader("Content-Type", r.content_type);
    res.body = r.body;
}
