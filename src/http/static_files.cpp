/*
 * Serves files and folders below a root. serveStatic maps a path to the filesystem, redirects
 * "index.html" and wrong trailing slashes, and serves a folder's index.html or a generated
 * listing. serveFileContent handles regular files: it sets the content type and Last-Modified,
 * answers If-Modified-Since with 304, applies one byte range, and leaves the sending to the server
 * through res.sendFile.
 */
#include "http/static_files.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "core/text.h"
#include "http/mime.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace http {

namespace {

// From the last dot, unless a '/' or '\' follows it, so a dot in a folder name does not count.
// "x.tar.gz" gives ".gz" and "a.b/c" gives "".
std::string extensionOf(const std::string& name) {
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || name.find_first_of("/\\", dot) != std::string::npos) return {};
    return name.substr(dot);
}

// Sniffs at most 512 bytes; a file that cannot be read sniffs as empty content.
std::string sniffFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    char buf[512];
    f.read(buf, sizeof buf);
    return sniffContentType(std::string_view(buf, static_cast<size_t>(f.gcount())));
}

// At most 19 digits, so the value always fits in 64 bits; signs and spaces are rejected.
bool parseU64(std::string_view s, uint64_t* out) {
    if (s.empty() || s.size() > 19) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = v;
    return true;
}

// Sorted by byte order of the name, with folders marked by a trailing '/'. Each href is
// URL-escaped, then HTML-escaped.
void listFolder(Response& res, const std::string& dir) {
    auto entries = platform::listDir(dir);
    if (!entries) {
        writeError(res, "Error reading directory", 500);
        return;
    }
    std::sort(entries->begin(), entries->end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const auto& e : *entries) {
        std::string name = e.name + (e.stat.is_dir ? "/" : "");
        body += "<a href=\"" + htmlEscape(pathEscapeKeepSlash(name)) + "\">" + htmlEscape(name) + "</a>\n";
    }
    body += "</pre>\n";
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    res.body = std::move(body);  // the server leaves it out for HEAD
}

}  // namespace

// False means malformed or unsatisfiable (the caller answers 416). A list with a comma sets whole
// and serves the entire file. With size 1000: "bytes=-200" gives 800/200, "bytes=500-" gives
// 500/500, "bytes=0-4999" is clamped to 0/1000, and "bytes=1000-" is false.
bool parseRange(const std::string& header, uint64_t size, uint64_t* start, uint64_t* length,
                bool* whole) {
    *whole = false;
    std::string h = trimSpace(header);
    if (!startsWith(h, "bytes=")) return false;
    std::string set = trimSpace(std::string_view(h).substr(6));
    if (set.find(',') != std::string::npos) {
        *whole = true;
        return true;
    }
    size_t dash = set.find('-');
    if (dash == std::string::npos) return false;
    std::string a = trimSpace(std::string_view(set).substr(0, dash));
    std::string b = trimSpace(std::string_view(set).substr(dash + 1));
    uint64_t x = 0, y = 0;
    if (a.empty()) {
        // Suffix range: the last y bytes.
        if (!parseU64(b, &y) || y == 0) return false;
        // A suffix longer than the file covers all of it; an empty file makes the range false.
        if (y > size) y = size;
        *start = size - y;
        *length = y;
        return size > 0;
    }
    if (!parseU64(a, &x) || x >= size) return false;
    if (b.empty()) {
        *start = x;
        *length = size - x;
        return true;
    }
    if (!parseU64(b, &y) || y < x) return false;
    if (y >= size) y = size - 1;
    *start = x;
    *length = y - x + 1;
    return true;
}

void serveFileContent(const Request& req, Response& res, const std::string& path) {
    auto st = platform::statPath(path);
    if (!st || !st->is_regular) {
        writeNotFound(res);
        return;
    }
    // A type already set by the caller wins; next comes the extension, and sniffing only when the
    // extension is unknown.
    if (!res.headers.has("Content-Type")) {
        std::string ct = mimeByExtension(extensionOf(path));
        res.setHeader("Content-Type", ct.empty() ? sniffFile(path) : ct);
    }
    res.setHeader("Accept-Ranges", "bytes");
    res.setHeader("Last-Modified", httpDate(st->mtime));
    if (req.method == "GET" || req.method == "HEAD") {
        std::string ims = req.header("If-Modified-Since");
        if (!ims.empty()) {
            auto t = parseHttpDate(ims);
            // Not modified since the client's copy: 304 with no body, and the type is removed.
            if (t && st->mtime <= *t) {
                res.headers.remove("Content-Type");
                res.status = 304;
                return;
            }
        }
    }
    uint64_t start = 0, length = st->size;
    std::string range = req.header("Range");
    if (!range.empty()) {
        bool whole = false;
        uint64_t s = 0, l = 0;
        if (!parseRange(range, st->size, &s, &l, &whole)) {
            res.setHeader("Content-Range", "bytes */" + std::to_string(st->size));
            writeError(res, "invalid range: failed to overlap", 416);
            return;
        }
        // Several ranges fall back to the whole file as a 200 without Content-Range.
        if (!whole) {
            start = s;
            length = l;
            res.status = 206;
            // Example: s 800, l 200, size 1000 gives "bytes 800-999/1000".
            res.setHeader("Content-Range", "bytes " + std::to_string(s) + "-" +
                                               std::to_string(s + l - 1) + "/" +
                                               std::to_string(st->size));
        }
    }
    FileBody fb;
    fb.path = path;
    fb.offset = start;
    fb.length = length;
    // A completion callback set by the caller on an earlier res.file is carried into the new file
    // body.
    if (res.file && res.file->on_done) fb.on_done = res.file->on_done;
    res.sendFile(std::move(fb));
}

void serveStatic(const Request& req, Response& res, const std::string& root_dir,
                 const std::string& rel) {
    std::string full = platform::joinPath(root_dir, rel);
    auto st = platform::statPath(full);
    // A missing path is a 404 before any redirect is considered.
    if (!st) {
        writeNotFound(res);
        return;
    }
    const std::string& url = req.path;
    if (endsWith(url, "/index.html")) {
        // "./" makes the client fetch the folder itself.
        writeRedirect(req, res, "./", 301);
        return;
    }
    if (st->is_dir) {
        // A folder reached without a final slash gets a relative redirect: "/linux/docs" goes to
        // "docs/".
        if (!url.empty() && url.back() != '/') {
            size_t slash = url.find_last_of('/');
            writeRedirect(req, res, pathEscape(url.substr(slash + 1)) + "/", 301);
            return;
        }
        std::string index = platform::joinPath(full, "index.html");
        if (auto ist = platform::statPath(index); ist && ist->is_regular) {
            serveFileContent(req, res, index);
            return;
        }
        listFolder(res, full);
        return;
    }
    // A file reached with a final slash goes back up: "/linux/a.txt/" goes to "../a.txt".
    if (!url.empty() && url.back() == '/') {
        std::string trimmed = url.substr(0, url.size() - 1);
        size_t slash = trimmed.find_last_of('/');
        writeRedirect(req, res, "../" + pathEscape(trimmed.substr(slash + 1)), 301);
        return;
    }
    serveFileContent(req, res, full);
}

}  // namespace http
