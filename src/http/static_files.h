// Serving files from disk: content type, Last-Modified / If-Modified-Since,
// single byte ranges, HEAD, folder listings. Bodies are streamed by the
// server (sendfile), never read whole.
#pragma once
#include <string>

#include "http/message.h"

namespace http {

// Serves the file at `path` (already resolved). name_for_type decides the
// content type by extension when the handler did not set one.
void serveFileContent(const Request& req, Response& res, const std::string& path);

// Serves `rel` (a cleaned path below the URL prefix, "" for the root) from
// root_dir, like a static file server: folders get index.html or a listing,
// a folder without its final slash is redirected to it.
void serveStatic(const Request& req, Response& res, const std::string& root_dir,
                 const std::string& rel);

// Parses one "bytes=" range for a content of `size` bytes. Returns false when
// the header is unsatisfiable or malformed; sets whole=true when the header
// should be ignored (several ranges).
bool parseRange(const std::string& header, uint64_t size, uint64_t* start, uint64_t* length,
                bool* whole);

}  // namespace http
