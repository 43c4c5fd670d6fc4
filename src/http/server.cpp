/*
 * Runs HTTP/1.1 connections with Beast's parser on top of a platform::TcpConn. serve accepts
 * connections and gives each one a detached thread, counted in active_. runConnection registers
 * the connection in conns_ so stop can shut it down. It then loops over requests: wait for bytes,
 * parse headers under a deadline, give the handler a ParserBody that reads the body only on
 * demand, skip or refuse the unread body, then write the head from serializeHead followed by the
 * in-memory body or a file. TimedStream supplies the time limits that Beast's blocking reads lack.
 */
#include "http/server.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/asio/error.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "core/text.h"
#include "http/mime.h"
#include "platform/net.h"

namespace http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// The drain loop reads 16 KiB at a time and stops only once this has been reached, so up to about
// 16 KiB more can be skipped.
constexpr size_t kDrainLimit = 256 * 1024;  // unread body bytes we skip to keep a connection
constexpr milliseconds kLinger{500};               // reading on before closing on an unread body
constexpr size_t kBodyReadBuffer = 256 * 1024;     // socket read size while a body streams in

// A SyncReadStream over our socket. Reads obey either an absolute deadline
// (request headers) or an inactivity limit (bodies).
class TimedStream {
public:
    // Holds a reference: the connection must outlive the stream, which the connection loop
    // guarantees by keeping both on its stack.
    explicit TimedStream(platform::TcpConn& c) : conn_(c) {}
    // Each setter replaces the mode: headers use an absolute deadline, and bodies use a per-read
    // inactivity limit.
    void setDeadline(Clock::time_point d) { deadline_ = d; use_deadline_ = true; }
    void setIdle(milliseconds idle) { idle_ = idle; use_deadline_ = false; }
    bool timedOut() const { return timed_out_; }

    template <class MutableBufferSequence>
    size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
        ec = {};
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::mutable_buffer b = *it;
            if (b.size() == 0) continue;
            milliseconds wait = idle_;
            if (use_deadline_) {
                auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
                // A passed deadline gives a zero wait rather than a negative one.
                wait = left.count() > 0 ? left : milliseconds(0);
            }
            auto r = conn_.readSome(static_cast<char*>(b.data()), b.size(), wait);
            if (!r) {
                // timed_out_ is never cleared, so for the rest of the connection any later failure
                // also reads as a timeout.
                if (r.error() == "timeout") timed_out_ = true;
                ec = timed_out_ ? make_error_code(beast::error::timeout)
                                : make_error_code(boost::asio::error::connection_reset);
                return 0;
            }
            if (*r == 0) ec = boost::asio::error::eof;
            return *r;
        }
        return 0;
    }
    template <class MutableBufferSequence>
    size_t read_some(const MutableBufferSequence& buffers) {
        boost::system::error_code ec;
        size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

private:
    platform::TcpConn& conn_;
    Clock::time_point deadline_{};
    milliseconds idle_{60'000};
    bool use_deadline_ = false;
    bool timed_out_ = false;
};

using Parser = bhttp::request_parser<bhttp::buffer_body>;

// The handler's view of the request body (req.body). It shares the stream, buffer and parser that
// read the headers, so it is valid only while its request is being handled.
class ParserBody : public BodyReader {
public:
    ParserBody(TimedStream& s, beast::flat_buffer& buf, Parser& p, platform::TcpConn& conn,
               const ServerOptions& o, bool expect_continue)
        : stream_(s), buf_(buf), p_(p), conn_(conn), opts_(o), expect_continue_(expect_continue) {}

    // Returns up to n body bytes; 0 means the body has ended or n was 0. After a failure, every
    // call repeats the stored error. 100 Continue is sent on the first real read, so the client
    // uploads only once the handler asks for the body.
    Result<size_t> read(char* out, size_t n) override {
        touched_ = true;
        if (failed_) return makeError(error_);
        if (done() || n == 0) return size_t{0};
        if (expect_continue_) {
            expect_continue_ = false;
            // sizeof minus one leaves out the terminating NUL.
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            (void)conn_.writeAll(kContinue, sizeof kContinue - 1, opts_.write_idle);
        }
        stream_.setIdle(opts_.body_idle);
        // A body of known length whose start Beast has handed over is read
        // straight from the socket into the caller's buffer: Beast reads at
        // most 64 KiB at a time and copies every byte once more.
        if (!direct_left_ && buf_.size() == 0 && !p_.chunked()) {
            // Taken only when buf_ is empty: body bytes already buffered must still pass through
            // the parser first.
            if (auto left = p_.content_length_remaining()) direct_left_ = *left;
        }
        // From here on the parser is bypassed for good, and done() counts down direct_left_.
        if (direct_left_) return readDirect(out, n);
        // Beast sizes each socket read by the buffer's free capacity, which
        // after the headers is a few hundred bytes: give bodies room.
        if (buf_.capacity() < kBodyReadBuffer) buf_.reserve(kBodyReadBuffer);
        for (;;) {
            // buffer_body writes body bytes into data and lowers size by as much, so got is n
            // minus what is left.
            p_.get().body().data = out;
            p_.get().body().size = n;
            boost::system::error_code ec;
            bhttp::read_some(stream_, buf_, p_, ec);
            // With buffer_body, need_buffer means the caller's buffer is full, not that the read
            // failed.
            if (ec == bhttp::error::need_buffer) ec = {};
            size_t got = n - p_.get().body().size;
            if (ec) {
                failed_ = true;
                // Timeouts, EOF, resets and a cut-off message mean the client went away; any other
                // error is a framing error, which can earn a 400 in runConnection.
                malformed_ = !stream_.timedOut() && ec != boost::asio::error::eof &&
                             ec != boost::asio::error::connection_reset &&
                             ec != bhttp::error::partial_message;
                error_ = stream_.timedOut() ? "i/o timeout" : ec.message();
                // Bytes gathered before the error are handed out first, and the error follows on
                // the next call.
                if (got) return got;
                return makeError(error_);
            }
            // Loops when a read consumed only framing, such as chunk headers, and gave no body
            // bytes.
            if (got || p_.is_done()) return got;
        }
    }
    std::optional<uint64_t> contentLength() const override {
        // Empty for chunked bodies.
        auto cl = p_.content_length();
        if (cl) return *cl;
        return std::nullopt;
    }
    // The whole body has been read (the parser is not told about bytes read
    // directly, so it is asked only before that).
    bool done() const { return direct_left_ ? *direct_left_ == 0 : p_.is_done(); }
    bool touched() const { return touched_; }
    bool failed() const { return failed_; }
    bool malformed() const { return malformed_; }

private:
    TimedStream& stream_;
    beast::flat_buffer& buf_;
    Parser& p_;
    platform::TcpConn& conn_;
    const ServerOptions& opts_;
    bool expect_continue_;
    bool touched_ = false;
    bool failed_ = false;
    bool malformed_ = false;
    std::string error_;
    std::optional<uint64_t> direct_left_;  // set once reads bypass the parser

    Result<size_t> readDirect(char* out, size_t n) {
        // Capped at the declared remainder so the next pipelined request stays in the socket.
        // Example: n 16384 with 100 left reads at most 100.
        size_t want = static_cast<size_t>(std::min<uint64_t>(n, *direct_left_));
        boost::system::error_code ec;
        size_t got = stream_.read_some(boost::asio::buffer(out, want), ec);
        *direct_left_ -= got;
        if (got) return got;
        failed_ = true;
        // EOF before the declared length is reported as "unexpected EOF".
        error_ = stream_.timedOut() ? "i/o timeout"
                 : ec == boost::asio::error::eof ? "unexpected EOF"
                                                 : ec.message();
        return makeError(error_);
    }
};

// The Date text is rebuilt only when the second changes. It is thread_local, so each connection
// thread keeps its own copy with no lock.
const std::string& cachedDate() {
    thread_local std::time_t last = 0;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != last) {
        last = now;
        text = httpDate(now);
    }
    return text;
}

void splitTarget(const std::string& target, Request& req) {
    size_t q = target.find('?');
    std::string raw_path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    // An absolute-form target ("http://host/path") keeps only its path.
    if (startsWith(raw_path, "http://") || startsWith(raw_path, "https://")) {
        size_t slash = raw_path.find('/', raw_path.find("//") + 2);
        raw_path = slash == std::string::npos ? "/" : raw_path.substr(slash);
    }
    auto decoded = pathUnescape(raw_path);
    req.path = decoded ? *decoded : raw_path;
}

// Content-Length and Connection set by the handler are dropped and written again from body_len and
// closing, so they describe what is actually sent. A missing Content-Type is sniffed from the
// in-memory body and stored in res, but never for file bodies. 1xx, 204 and 304 get no
// Content-Length.
std::string serializeHead(const Request& req, Response& res, bool closing, uint64_t body_len) {
    std::string h;
    h.reserve(256);
    h += "HTTP/1.1 ";
    h += std::to_string(res.status);
    h += ' ';
    h += statusText(res.status);
    h += "\r\n";
    bool bodyless = res.status == 304 || res.status == 204 || res.status < 200;
    if (!bodyless && !res.headers.has("Content-Type") && body_len > 0 && !res.file)
        res.headers.set("Content-Type", sniffContentType(res.body));
    for (const auto& [k, v] : res.headers.all()) {
        if (equalsFoldASCII(k, "Content-Length") || equalsFoldASCII(k, "Connection")) continue;
        h += k;
        h += ": ";
        h += v;
        h += "\r\n";
    }
    if (!res.headers.has("Date")) {
        h += "Date: ";
        h += cachedDate();
        h += "\r\n";
    }
    if (!bodyless) {
        h += "Content-Length: ";
        h += std::to_string(body_len);
        h += "\r\n";
    }
    if (closing) h += "Connection: close\r\n";
    (void)req;
    h += "\r\n";
    return h;
}

// Discards incoming bytes for up to kLinger, stopping early on EOF or a read error.
void lingerBeforeClose(platform::TcpConn& conn) {
    auto until = Clock::now() + kLinger;
    char sink[16384];
    for (;;) {
        auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
        if (left.count() <= 0) return;
        auto r = conn.readSome(sink, sizeof sink, left);
        if (!r || *r == 0) return;
    }
}

// A fixed 400 with Connection: close; every caller leaves the loop right after it.
void writeBadRequest(platform::TcpConn& conn, const ServerOptions& o) {
    static const char kBad[] =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Connection: close\r\n\r\n400 Bad Request";
    (void)conn.writeAll(kBad, sizeof kBad - 1, o.write_idle);
}

}  // namespace

// Private: servers are made only through listen.
Server::Server(std::unique_ptr<platform::TcpListener> l, Handler h, ServerOptions o)
    : listener_(std::move(l)), handler_(std::move(h)), opts_(o) {}

// A bind failure comes back as Error, and no Server is made.
Result<std::unique_ptr<Server>> Server::listen(const std::string& host, uint16_t port,
                                               Handler handler, ServerOptions opts) {
    auto l = platform::TcpListener::listen(host, port);
    if (!l) return Error{l.error()};
    return std::unique_ptr<Server>(new Server(std::move(*l), std::move(handler), opts));
}

// stop, then waits at most 500 × 10 ms = 5 s for the connection count to reach zero.
Server::~Server() {
    stop();
    // Wait for connection threads: they use handler_ and opts_.
    for (int i = 0; i < 500 && active_.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

uint16_t Server::port() const { return listener_->port(); }
std::string Server::localAddress() const { return listener_->localAddress(); }

// exchange lets only the first call act. Closing the listener makes accept fail so serve returns
// "", and shutting down registered connections ends their blocked reads. This holds conns_mu_, so
// a connection either registers before the shutdown or sees stopping_ and leaves.
void Server::stop() {
    if (stopping_.exchange(true)) return;
    listener_->close();
    std::lock_guard<std::mutex> lk(conns_mu_);
    for (auto* c : conns_) c->shutdownBoth();
}

std::string Server::serve() {
    for (;;) {
        auto c = listener_->accept();
        // After stop, a failed accept is the normal end and yields "".
        if (!c) return stopping_.load() ? std::string() : c.error();
        // Only this thread increments active_, so the check and the fetch_add cannot race another
        // increment; the rejected connection is destroyed when c goes out of scope.
        if (active_.load() >= opts_.max_connections) continue;  // dropped at once
        active_.fetch_add(1);
        // The thread owns the connection. Being detached, it is tracked only by active_, which the
        // destructor waits on.
        std::thread([this, conn = std::move(*c)]() mutable {
            runConnection(std::move(conn));
            active_.fetch_sub(1);
        }).detach();
    }
}

void Server::runConnection(std::unique_ptr<platform::TcpConn> conn) {
    {
        std::lock_guard<std::mutex> lk(conns_mu_);
        if (stopping_.load()) return;
        conns_.insert(conn.get());
    }
    TimedStream stream(*conn);
    beast::flat_buffer buf;
    for (;;) {
        // Waits for new bytes only when none are buffered: bytes left over from a pipelined
        // request start the next parse at once. Idle longer than keepalive_idle ends the
        // connection.
        if (buf.size() == 0 && !conn->waitReadable(opts_.keepalive_idle)) break;
        Parser parser;
        parser.header_limit(opts_.max_header_bytes);
        // No body size limit: handlers read, and bound, the body themselves.
        parser.body_limit(boost::none);
        // The deadline covers the whole header block, not each read.
        stream.setDeadline(Clock::now() + opts_.header_timeout);
        boost::system::error_code ec;
        bhttp::read_header(stream, buf, parser, ec);
        if (ec) {
            // A client that closed or stalled gets no answer; any parse error gets a 400.
            bool quiet = ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset ||
                         stream.timedOut();
            if (!quiet) writeBadRequest(*conn, opts_);
            break;
        }
        auto& msg = parser.get();
        Request req;
        req.method = std::string(msg.method_string());
        req.target = std::string(msg.target());
        splitTarget(req.target, req);
        // add keeps repeated header fields in their order.
        for (const auto& f : msg) req.headers.add(std::string(f.name_string()), std::string(f.value()));
        req.remote_addr = conn->remoteAddress();
        bool expect = equalsFoldASCII(req.headers.get("Expect"), "100-continue");
        // No 100 Continue when the parser already holds the whole message, e.g. one with no body.
        ParserBody body(stream, buf, parser, *conn, opts_, expect && !parser.is_done());
        req.body = &body;

        Response res;
        try {
            // Exceptions are logged, and whatever the handler had put into res is replaced by a
            // fresh 500.
            handler_(req, res);
        } catch (const std::exception& e) {
            std::printf("[Ferrolink] HTTP handler panic on %s: %s\n", req.path.c_str(), e.what());
            std::fflush(stdout);
            res = Response();
            writeError(res, "Internal Server Error", 500);
        } catch (...) {
            std::printf("[Ferrolink] HTTP handler panic on %s\n", req.path.c_str());
            std::fflush(stdout);
            res = Response();
            writeError(res, "Internal Server Error", 500);
        }

        bool keep = parser.keep_alive() && !res.close_connection;
        // A handler that closes the connection has refused the rest of the
        // body: answer at once instead of waiting for bytes to skip.
        if (!res.close_connection && !body.done() && !body.failed()) {
            // Skip a small unread body so the connection can carry the next
            // request; a large one costs more than a new connection.
            bool untouched = !body.touched();
            char sink[16384];
            size_t drained = 0;
            while (!body.done() && drained < kDrainLimit && !body.failed()) {
                auto r = body.read(sink, sizeof sink);
                if (!r || *r == 0) break;
                drained += *r;
            }
            // The handler never read the body, and the skip above hit a framing error: the
            // handler's response is not sent, and a 400 answers instead.
            if (untouched && body.malformed()) {
                writeBadRequest(*conn, opts_);
                break;
            }
            // Body bytes still unread after skipping force a close after the answer.
            if (!body.done()) keep = false;
        }
        if (body.failed()) keep = false;

        bool head = req.method == "HEAD";
        // HEAD still gets the full length, so its Content-Length matches what a GET would send.
        uint64_t len = res.file ? res.file->length : res.body.size();
        std::string h = serializeHead(req, res, !keep, len);
        bool sent_ok = true;
        if (res.file) {
            sent_ok = static_cast<bool>(conn->writeAll(h.data(), h.size(), opts_.write_idle));
            uint64_t sent = 0;
            bool complete = false;
            if (sent_ok && !head) {
                auto st = conn->sendFile(res.file->path, res.file->offset, res.file->length,
                                         opts_.write_idle, &sent);
                // Counts as complete only when every byte of the range was sent.
                complete = st.has_value() && sent == res.file->length;
                sent_ok = complete;
            }
            // on_done gets true only for a whole file sent on a non-HEAD request.
            if (res.file->on_done) res.file->on_done(complete && !head);
        } else if (head || res.body.empty()) {
            sent_ok = static_cast<bool>(conn->writeAll(h.data(), h.size(), opts_.write_idle));
        } else {
            // writeAll2 sends the head and the body in one call.
            sent_ok = static_cast<bool>(
                conn->writeAll2(h.data(), h.size(), res.body.data(), res.body.size(), opts_.write_idle));
        }
        if (!sent_ok || !keep) {
            // Unread body bytes left in the socket would turn our close into
            // a reset that can destroy the answer before the client reads it;
            // skip what still arrives for a moment first.
            if (sent_ok && !body.done() && !body.failed()) lingerBeforeClose(*conn);
            break;
        }
    }
    // Unregisters before the unique_ptr frees the connection, so stop never touches a freed one.
    std::lock_guard<std::mutex> lk(conns_mu_);
    conns_.erase(conn.get());
}

}  // namespace http
