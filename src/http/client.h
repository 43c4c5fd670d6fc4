// Outbound HTTP/HTTPS on libcurl: probes, LAN pushes, the relay and updates.
// A network failure is an error; an HTTP 4xx/5xx answer is a value with its
// status. Bodies can be streamed from a file and into a sink, so no transfer
// is held whole in memory.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace http {

struct ClientResponse;

struct ClientRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;                     // used when body_file is empty
    std::string body_file;                // streamed from this file when set
    std::chrono::milliseconds timeout{0};           // whole exchange; 0 = none
    std::chrono::milliseconds connect_timeout{0};   // 0 = curl's default
    bool follow_redirects = false;
    // Receives the body as it arrives; return false to abort. When unset the
    // body is collected into ClientResponse::body (capped by max_body).
    std::function<bool(const char*, size_t)> sink;
    uint64_t max_body = 64ull << 20;
    // Called with (received, announced-or-0) as bytes arrive.
    std::function<void(uint64_t, uint64_t)> progress;

    // Called when the headers of an answer other than 1xx are in, before any
    // of its body (with follow_redirects, once per hop); status, headers and
    // content_length are set. Return false to abort the transfer.
    std::function<bool(const ClientResponse&)> on_headers;
    // Largest piece handed to sink at once; 0 = curl's default (16 KiB).
    size_t buffer_size = 0;
    // Abort when no byte moves in either direction for this long (measured
    // from the start of the exchange); the error text is then idle_error, or
    // an English default. 0 = never.
    std::chrono::milliseconds idle_timeout{0};
    std::string idle_error;
    // A connection closed before the announced Content-Length was reached
    // counts as the end of the body instead of an error; the caller compares
    // the received count with content_length itself.
    bool allow_short_body = false;
    // Certificate authorities for HTTPS. Empty: the file named by the
    // environment variable SSL_CERT_FILE when set, else the system's store.
    std::string ca_file;
};

struct ClientResponse {
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(const std::string& name) const;  // case-insensitive
    std::optional<uint64_t> content_length;
};

Result<ClientResponse> httpDo(const ClientRequest& req);

// Shorthand: GET url with a whole-exchange time-out (0 = none).
Result<ClientResponse> httpGet(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace http
