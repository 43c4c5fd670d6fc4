/*
 * Routes requests to handlers by URL path. serve first rewrites the path with cleanPath and
 * answers 301 when that changes it, then sends a subtree root that lacks its slash to the slashed
 * form, then calls the handler of the longest matching pattern. Patterns ending in '/' match any
 * path with that prefix, and the others match only exactly. handle only appends to routes_, so
 * when two patterns have the same length, find keeps the first one registered.
 */
#include "http/router.h"

#include "core/text.h"

namespace http {

// A stack of segments: empty and "." segments are dropped, and ".." pops one but never climbs
// above the root. Example: "/a//b/../c/" leaves a, c, which gives "/a/c" and then "/a/c/" with the
// final slash.
std::string cleanPath(std::string_view p) {
    if (p.empty()) return "/";
    std::vector<std::string_view> parts;
    size_t i = 0;
    // "<=" lets the text after the last '/' be handled as a segment; a path ending in '/' yields
    // one last empty segment here.
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view seg = p.substr(i, j - i);
        if (seg.empty() || seg == ".") {
        } else if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (auto seg : parts) {
        out.push_back('/');
        out.append(seg);
    }
    // Every segment cancelled (e.g. "/a/.."), so the root is returned without the final-slash
    // rule.
    if (out.empty()) return "/";
    if (p.back() == '/') out.push_back('/');  // a final slash is kept
    return out;
}

void Mux::handle(std::string pattern, Handler handler) {
    routes_.push_back({std::move(pattern), std::move(handler)});
}

bool Mux::hasPattern(std::string_view pattern) const {
    for (const auto& r : routes_)
        if (r.pattern == pattern) return true;
    return false;
}

const Mux::Route* Mux::find(std::string_view path) const {
    const Route* best = nullptr;
    for (const auto& r : routes_) {
        const std::string& pat = r.pattern;
        // "/topc/" hits "/topc/x" and "/topc/"; "/api/files" hits only "/api/files".
        bool hit = pat.back() == '/' ? startsWith(path, pat) : path == pat;
        if (hit && (!best || pat.size() > best->pattern.size())) best = &r;
    }
    return best;
}

std::string Mux::match(std::string_view path) const {
    const Route* r = find(path);
    return r ? r->pattern : std::string();
}

void Mux::serve(Request& req, Response& res) const {
    std::string path = req.path.empty() ? "/" : req.path;
    std::string clean = cleanPath(path);
    auto withQuery = [&](std::string loc) {
        loc = pathEscapeKeepSlash(loc);
        if (!req.raw_query.empty()) loc += "?" + req.raw_query;
        return loc;
    };
    // The redirect keeps the raw query and re-escapes the path without escaping '/'; CONNECT
    // targets are not paths, so they are exempt.
    if (req.method != "CONNECT" && clean != path) {
        writeRedirect(req, res, withQuery(clean), 301);
        return;
    }
    // "/topc" when only "/topc/" exists: send the client to the subtree root.
    if (clean.back() != '/' && !hasPattern(clean) && hasPattern(clean + "/")) {
        writeRedirect(req, res, withQuery(clean + "/"), 301);
        return;
    }
    const Route* r = find(clean);
    if (!r) {
        writeNotFound(res);
        return;
    }
    r->handler(req, res);
}

}  // namespace http
