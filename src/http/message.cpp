/*
 * Implements the handler-side message types. Headers is an ordered list of name and value pairs
 * whose lookups and removals ignore case. Request's query helpers decode on each call through
 * queryValue. The write helpers fill a Response in place: writeError and writeRedirect set the
 * status and replace the body, while writeJSON appends.
 */
#include "http/message.h"

#include "core/text.h"

namespace http {

std::string Headers::get(std::string_view name) const {
    for (const auto& [k, v] : items_)
        if (equalsFoldASCII(k, name)) return v;
    return {};
}

bool Headers::has(std::string_view name) const {
    for (const auto& [k, v] : items_)
        if (equalsFoldASCII(k, name)) return true;
    return false;
}

void Headers::set(std::string name, std::string value) {
    // Removing first means set moves the header to the end of the list.
    remove(name);
    items_.emplace_back(std::move(name), std::move(value));
}

void Headers::add(std::string name, std::string value) {
    items_.emplace_back(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    // Removes every entry with that name, not just the first.
    std::erase_if(items_, [&](const auto& kv) { return equalsFoldASCII(kv.first, name); });
}

std::string Request::query(std::string_view key) const {
    // A missing key and an empty value both give ""; hasQuery tells them apart.
    return queryValue(raw_query, key).value_or("");
}

bool Request::hasQuery(std::string_view key) const {
    return queryValue(raw_query, key).has_value();
}

void writeError(Response& res, std::string_view text, int status) {
    // Any Content-Length set earlier is removed so it cannot disagree with the new body, and
    // dropping file makes this text the body that is sent.
    res.headers.remove("Content-Length");
    res.setHeader("Content-Type", "text/plain; charset=utf-8");
    res.setHeader("X-Content-Type-Options", "nosniff");
    res.status = status;
    res.file.reset();
    res.body.assign(text);
    res.body.push_back('\n');
}

void writeNotFound(Response& res) { writeError(res, "404 page not found", 404); }

void writeJSON(Response& res, const Json& value) {
    res.setHeader("Content-Type", "application/json; charset=utf-8");
    // write appends, so JSON written after earlier body text is joined to it.
    res.write(jsonMarshal(value));
}

void writeJSONError(Response& res, std::string_view text) {
    writeJSON(res, jsonTable({{"ok", false}, {"error", std::string(text)}}));
}

void writeRedirect(const Request& req, Response& res, const std::string& location, int status) {
    res.setHeader("Location", location);
    res.status = status;
    // Only GET and HEAD get the HTML link body; other methods keep whatever body the response
    // held.
    if (req.method == "GET" || req.method == "HEAD") {
        res.setHeader("Content-Type", "text/html; charset=utf-8");
        res.body = "<a href=\"" + htmlEscape(location) + "\">" + statusText(status) + "</a>.\n\n";
    }
}

const char* statusText(int s) {
    switch (s) {
        case 100: return "Continue";
        case 200: return "OK";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Request Entity Too Large";
        case 416: return "Requested Range Not Satisfiable";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        // Codes not listed get the generic word "Status".
        default: return "Status";
    }
}

}  // namespace http
