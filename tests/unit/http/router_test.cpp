/*
 * Tests the router: path cleaning, choosing the longest registered pattern for a path, and the 301
 * redirects sent instead of calling a handler when a request path is not in canonical form.
 */
#include "http/router.h"

#include <gtest/gtest.h>

using http::cleanPath;

TEST(Router, CleanPath) {
    struct Case {
        const char* in;
        const char* want;
    };
    // Double slashes collapse and "." and ".." resolve, with ".." never climbing above the root; a
    // trailing slash survives unless the path ends in "..".
    const Case kCases[] = {
        {"/", "/"},
        {"", "/"},
        {"/a//b", "/a/b"},
        {"/topc/../config.json", "/config.json"},
        {"/a/./b/", "/a/b/"},
        {"/..", "/"},
        {"/../../etc/passwd", "/etc/passwd"},
        {"/a/b/..", "/a"},
        {"/linux/", "/linux/"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(cleanPath(c.in), c.want);
    }
}

TEST(Router, LongestMatchWins) {
    http::Mux mux;
    auto h = [](http::Request&, http::Response&) {};
    for (const char* p : {"/", "/api/status", "/topc/", "/api/update/download/", "/api/ui/state"})
        mux.handle(p, h);
    struct Case {
        const char* path;
        const char* want;
    };
    // Patterns ending in a slash match every path below them, while others match only exactly, so
    // /api/status/x and /api/ui/state/ fall back to "/".
    const Case kCases[] = {
        {"/api/status", "/api/status"},
        {"/api/status/x", "/"},
        {"/topc/a.txt", "/topc/"},
        {"/topc/", "/topc/"},
        {"/api/update/download/x/y.exe", "/api/update/download/"},
        {"/api/ui/state/", "/"},
        {"/favicon.ico", "/"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(mux.match(c.path), c.want);
    }
}

TEST(Router, Redirects) {
    http::Mux mux;
    bool called = false;
    mux.handle("/", [&](http::Request&, http::Response&) { called = true; });
    mux.handle("/topc/", [&](http::Request&, http::Response&) { called = true; });
    struct Case {
        const char* path;
        const char* query;
        const char* location;
    };
    // A subtree pattern requested without its slash redirects to the slashed form and keeps the
    // query, and unclean paths redirect to their cleaned form. "/topc/a b" is already clean, so it
    // is served directly.
    const Case kCases[] = {
        {"/topc", "", "/topc/"},
        {"/topc", "a=1", "/topc/?a=1"},
        {"/topc/../config.json", "", "/config.json"},
        {"//api//status", "", "/api/status"},
        {"/topc/a b", "", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        // Resetting the flag for each case keeps an earlier handler call from passing this one.
        called = false;
        http::Request req;
        req.method = "GET";
        req.path = c.path;
        req.raw_query = c.query;
        http::Response res;
        mux.serve(req, res);
        if (c.location) {
            EXPECT_EQ(res.status, 301);
            EXPECT_EQ(res.headers.get("Location"), c.location);
            EXPECT_FALSE(called);
        } else {
            EXPECT_EQ(res.status, 200);
            EXPECT_TRUE(called);
        }
    }
}
