/*
 * Runs one outbound HTTP exchange per httpDo call on a fresh curl easy handle, cleaned up before
 * returning. A Transfer on httpDo's stack is the state shared by the curl callbacks. onHeader
 * gathers each answer's head, onBody hands the final head to on_headers and then streams or
 * collects the body, onUpload feeds a body file, and onXfer watches for idle stalls. After
 * curl_easy_perform, flags the callbacks set choose the error text, so their reasons take
 * precedence over curl's generic abort message.
 */
#include "http/client.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

#include "core/text.h"
#include "platform/paths.h"

namespace http {

namespace {

// Guards curl_global_init so it runs once per process, even when several threads call httpDo at
// the same time.
std::once_flag g_init;

using SteadyClock = std::chrono::steady_clock;

struct Transfer {
    const ClientRequest* req;
    ClientResponse* res;
    CURL* curl = nullptr;
    // Set when the collected body would pass max_body; onBody then returns 0, which makes curl
    // fail the transfer.
    bool too_large = false;
    bool aborted = false;
    // Set by onXfer when the idle limit is hit.
    bool idle = false;
    bool head_reported = false;  // on_headers called for the current answer
    uint64_t received = 0;
    FILE* upload = nullptr;
    // Idle guard: the byte counts last seen and when they last changed.
    curl_off_t last_dl = 0;
    curl_off_t last_ul = 0;
    // Starts at construction, so the first idle window counts from the start of the exchange.
    SteadyClock::time_point last_activity = SteadyClock::now();
};

// Hands a final answer's head to on_headers once; false aborts.
bool reportHead(Transfer* t) {
    // head_reported keeps the callback to one call per answer, although both the blank line ending
    // the head and the first body chunk call this.
    if (t->head_reported || !t->req->on_headers) return true;
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    // A 1xx code is interim: the real answer's head follows, so nothing is reported yet.
    if (code < 200) return true;
    t->head_reported = true;
    t->res->status = code;
    if (t->req->on_headers(*t->res)) return true;
    t->aborted = true;
    return false;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    if (!reportHead(t)) return 0;
    t->received += len;
    if (t->req->sink) {
        if (!t->req->sink(data, len)) {
            t->aborted = true;
            return 0;
        }
    } else {
        // Only the collected body is capped; with a sink max_body is never checked. For example,
        // with a 64 MiB cap, 64 MiB already held plus a 1-byte chunk fails.
        if (t->res->body.size() + len > t->req->max_body) {
            t->too_large = true;
            return 0;
        }
        t->res->body.append(data, len);
    }
    // The second argument is 0 when the answer announced no Content-Length.
    if (t->req->progress) t->req->progress(t->received, t->res->content_length.value_or(0));
    return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    if (startsWith(line, "HTTP/")) {
        // A status line starts a new answer, so headers, length and the reported flag from an
        // earlier 100 Continue or redirect hop are dropped.
        t->res->headers.clear();  // a new response (after 100 Continue or a redirect)
        t->res->content_length.reset();
        t->head_reported = false;
        return size * n;
    }
    if (line == "\r\n" || line == "\n") return reportHead(t) ? size * n : 0;  // end of the head
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name = trimSpace(line.substr(0, colon));
        std::string value = trimSpace(line.substr(colon + 1));
        if (equalsFoldASCII(name, "Content-Length")) {
            // A value stoull cannot parse leaves content_length empty instead of failing the
            // transfer.
            try {
                t->res->content_length = std::stoull(value);
            } catch (...) {
            }
        }
        // Every header is kept in arrival order, duplicates included.
        t->res->headers.emplace_back(std::move(name), std::move(value));
    }
    return size * n;
}

size_t onUpload(char* buf, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // fread returns 0 at end of file or on a read error, and curl takes 0 as the end of the
    // upload.
    return std::fread(buf, 1, size * n, t->upload);
}

// curl calls this often while bytes move and about once a second otherwise.
int onXfer(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    auto now = SteadyClock::now();
    if (dlnow != t->last_dl || ulnow != t->last_ul) {
        t->last_dl = dlnow;
        t->last_ul = ulnow;
        t->last_activity = now;
        return 0;
    }
    // Any change in either counter restarts the window. With idle_timeout at 30000 ms and both
    // counts unchanged for 30 s, the transfer is aborted.
    if (now - t->last_activity >= t->req->idle_timeout) {
        t->idle = true;
        return 1;  // aborts with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

}  // namespace

std::string ClientResponse::header(const std::string& name) const {
    // Returns the first match only, so a repeated header yields its earliest value; "" when
    // absent.
    for (const auto& [k, v] : headers)
        if (equalsFoldASCII(k, name)) return v;
    return {};
}

Result<ClientResponse> httpDo(const ClientRequest& req) {
    // A line break in a header would let a value (a file name, say) add
    // headers of its own.
    for (const auto& [k, v] : req.headers)
        if ((k + v).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return makeError("invalid header: line break in a value");
    std::call_once(g_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* c = curl_easy_init();
    if (!c) return makeError("curl init failed");
    ClientResponse res;
    // The callbacks reach req and res through this object, which lives on this stack frame until
    // curl_easy_perform returns.
    Transfer t{&req, &res};
    t.curl = c;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    // Stops curl from using signals, as needed when it runs on threads other than the main one.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    // Limits requests to http and https; the redirect option below does the same for followed
    // locations.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    if (req.follow_redirects) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    if (req.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    if (req.connect_timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));

    if (req.buffer_size > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(req.buffer_size));
    if (req.idle_timeout.count() > 0) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onXfer);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    // An explicit ca_file wins over SSL_CERT_FILE; with both empty curl uses its built-in store.
    std::string ca_file = req.ca_file.empty() ? platform::envVar("SSL_CERT_FILE") : req.ca_file;
    if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());

    curl_slist* hdrs = nullptr;
    for (const auto& [k, v] : req.headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
    // Sending a body without waiting a second for "100 Continue".
    hdrs = curl_slist_append(hdrs, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);

    // POST and PUT count as having a body even when it is empty, so they still go through the
    // POSTFIELDS branch.
    bool has_body = !req.body_file.empty() || !req.body.empty() || req.method == "POST" || req.method == "PUT";
    if (!req.body_file.empty()) {
        t.upload = std::fopen(req.body_file.c_str(), "rb");
        if (!t.upload) {
            curl_slist_free_all(hdrs);
            curl_easy_cleanup(c);
            return makeError("open " + req.body_file + ": cannot read");
        }
        // The file size comes from seeking to the end, so curl can announce the upload's length.
        std::fseek(t.upload, 0, SEEK_END);
        long long size = std::ftell(t.upload);
        std::fseek(t.upload, 0, SEEK_SET);
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, onUpload);
        curl_easy_setopt(c, CURLOPT_READDATA, &t);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        // CURLOPT_UPLOAD alone sends PUT, so the requested method is set explicitly.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    } else if (has_body && req.method != "GET" && req.method != "HEAD") {
        // curl reads the body from req.body without copying it; req is held by reference until
        // perform returns.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    } else if (req.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (req.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    CURLcode rc = curl_easy_perform(c);
    // The status is read even when the transfer failed, though on failure the result returned is
    // an error.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
    curl_slist_free_all(hdrs);
    curl_easy_cleanup(c);
    if (t.upload) std::fclose(t.upload);
    // A connection closed before Content-Length was reached counts as success when asked.
    if (rc == CURLE_PARTIAL_FILE && req.allow_short_body) rc = CURLE_OK;
    if (rc != CURLE_OK) {
        // The callback flags are checked before curl's text, because curl reports each of these
        // aborts only as a generic write or callback failure.
        if (t.too_large) return makeError("response body too large");
        if (t.aborted) return makeError("transfer aborted");
        if (t.idle) {
            if (!req.idle_error.empty()) return makeError(req.idle_error);
            return makeError("no data received for " + std::to_string(req.idle_timeout.count()) + " ms");
        }
        // curl's detailed error buffer is preferred over the plain text for its code.
        std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        return makeError(msg);
    }
    return res;
}

Result<ClientResponse> httpGet(const std::string& url, std::chrono::milliseconds timeout) {
    ClientRequest r;
    r.url = url;
    r.timeout = timeout;
    return httpDo(r);
}

}  // namespace http
