// Plain request and response views used by every handler. Only the server's
// session code (server.cpp) touches Beast; handlers see these types.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_rules.h"
#include "core/result.h"

namespace http {

class Headers {
public:
    // First value of the named header (names compare without case), or "".
    std::string get(std::string_view name) const;
    bool has(std::string_view name) const;
    void set(std::string name, std::string value);  // replaces every earlier value
    void add(std::string name, std::string value);
    void remove(std::string_view name);
    const std::vector<std::pair<std::string, std::string>>& all() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// The request body as a stream. read() returns the number of bytes placed in
// buf, 0 at the end of the body, or an error (connection lost, time-out,
// malformed chunked framing).
class BodyReader {
public:
    virtual ~BodyReader() = default;
    virtual Result<size_t> read(char* buf, size_t n) = 0;
    // The announced length, when the request carried Content-Length.
    virtual std::optional<uint64_t> contentLength() const = 0;
};

struct Request {
    std::string method;       // "GET", "POST", ...
    std::string target;       // raw request target, e.g. "/upload?name=a%20b"
    std::string path;         // decoded path, not cleaned
    std::string raw_query;    // part after '?', undecoded
    Headers headers;
    std::string remote_addr;  // "ip:port" or "[v6]:port"
    BodyReader* body = nullptr;

    std::string header(std::string_view name) const { return headers.get(name); }
    // First value of a query parameter, decoded; "" when absent.
    std::string query(std::string_view key) const;
    bool hasQuery(std::string_view key) const;
};

// A response body streamed from a file after the handler returns.
struct FileBody {
    std::string path;
    uint64_t offset = 0;
    uint64_t length = 0;
    // Called once the copy ended: complete is true only when every byte was
    // accepted by the peer.
    std::function<void(bool complete)> on_done;
};

class Response {
public:
    int status = 200;
    Headers headers;
    std::string body;
    std::optional<FileBody> file;
    bool close_connection = false;

    void setStatus(int code) { status = code; }
    void setHeader(std::string name, std::string value) { headers.set(std::move(name), std::move(value)); }
    void write(std::string_view bytes) { body.append(bytes); }
    void sendFile(FileBody f) { file = std::move(f); }
};

using Handler = std::function<void(Request&, Response&)>;

// The plain-text error reply: status, "text/plain; charset=utf-8", no-sniff,
// body text plus a line break.
void writeError(Response& res, std::string_view text, int status);
// "404 page not found\n".
void writeNotFound(Response& res);
// Every JSON answer: Content-Type application/json, body by jsonMarshal, no
// line break, status left as it is.
void writeJSON(Response& res, const Json& value);
// A JSON answer {"error":text,"ok":false} (a table: keys sorted).
void writeJSONError(Response& res, std::string_view text);
// Permanent or temporary redirect with the short HTML body browsers show.
void writeRedirect(const Request& req, Response& res, const std::string& location, int status);

const char* statusText(int status);

}  // namespace http
