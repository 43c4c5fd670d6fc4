// Serving the updates folder to peers: the version document and packages.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/service_fixture.h"

namespace fs = std::filesystem;

namespace {

// Runs the update routes against the service that ServiceFixture starts; the updates folder sits
// inside the receive directory.
class UpdateServe : public ServiceFixture {
protected:
    // The folder these tests expect the service to serve update files from.
    std::string updates() const { return recv_dir_ + "/updates"; }
    // The status line of a raw request.
    std::string statusLine(const std::string& target, const std::string& method = "GET") {
        // A hand-written request sends the target exactly as written, escapes and dot segments
        // included.
        std::string reply = rawExchange(port_, method + " " + target +
                                                   " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        // Everything before the first CRLF, e.g. "HTTP/1.1 404 Not Found"; a reply with no CRLF is
        // returned whole, because find gives npos.
        return reply.substr(0, reply.find("\r\n"));
    }
};

// With no updates folder, the route still answers 200 with a built-in document naming version
// 3.2.0 and no Cache-Control header.
TEST_F(UpdateServe, VersionWithoutTheFolderIsOurOwn) {
    ASSERT_FALSE(fs::exists(updates()));
    auto r = get("/api/update/version");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"notes":"当前已是最新版本","version":"3.2.0"})");
    EXPECT_EQ(r->header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r->header("Cache-Control"), "");
    // Answering must not create the folder as a side effect.
    EXPECT_FALSE(fs::exists(updates())) << "the folder is never created";
}

TEST_F(UpdateServe, VersionDocumentIsServedByteForByte) {
    // Served without any check, even when it is not JSON.
    const std::string kDocs[] = {
        "{\"version\": \"3.3.0\",\n  \"win_url\": \"https://dl.example/x.exe\"}\n",
        "not json <&>",
    };
    // Each pass overwrites the same version.json, so the second pass also checks that a changed
    // file is served fresh. Unlike the built-in answer, a file-backed one carries Cache-Control:
    // no-cache.
    for (const auto& doc : kDocs) {
        SCOPED_TRACE(doc);
        writeFile(updates() + "/version.json", doc);
        auto r = get("/api/update/version");
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, doc);
        EXPECT_EQ(r->header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(r->header("Cache-Control"), "no-cache");
    }
}

// Extra directories, a %5C-joined prefix and a "C:" prefix must all reach the same package, and
// the attachment name is always the bare file name.
TEST_F(UpdateServe, DownloadUsesOnlyTheLastPathElement) {
    const std::string body = "MZ package bytes";
    writeFile(updates() + "/Ferrolink-3.3.0.exe", body);
    const char* kPaths[] = {
        "/api/update/download/Ferrolink-3.3.0.exe",
        "/api/update/download/win/x64/Ferrolink-3.3.0.exe",
        "/api/update/download/win%5CFerrolink-3.3.0.exe",
        "/api/update/download/C:Ferrolink-3.3.0.exe",
    };
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        auto r = get(path);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, body);
        EXPECT_EQ(r->header("Content-Disposition"), "attachment; filename=\"Ferrolink-3.3.0.exe\"");
        // Only the presence of Last-Modified is checked, not its value.
        EXPECT_FALSE(r->header("Last-Modified").empty());
    }
}

// A missing file and an empty name both give the plain 404 text with no attachment header.
// version.json is written so that the folder exists and the 404 is not caused by its absence.
TEST_F(UpdateServe, MissingPackagesAndTheFolderItselfAreNotFound) {
    writeFile(updates() + "/version.json", "{}");
    for (const char* path : {"/api/update/download/nothing.exe", "/api/update/download/"}) {
        SCOPED_TRACE(path);
        auto r = get(path);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->status, 404);
        EXPECT_EQ(r->body, "404 page not found\n");
        EXPECT_EQ(r->header("Content-Disposition"), "");
    }
}

TEST_F(UpdateServe, RangeAndHeadRequests) {
    writeFile(updates() + "/pkg.bin", "0123456789");
    // The range is inclusive: on the ten-byte file, bytes=2-5 returns offsets 2 to 5, "2345", with
    // Content-Range bytes 2-5/10.
    auto part = request("GET", "/api/update/download/pkg.bin", "", {{"Range", "bytes=2-5"}});
    ASSERT_TRUE(part.has_value()) << part.error();
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "2345");
    EXPECT_EQ(part->header("Content-Range"), "bytes 2-5/10");

    // HEAD gets the same headers as GET, including the full Content-Length of 10, but no body.
    auto head = request("HEAD", "/api/update/download/pkg.bin");
    ASSERT_TRUE(head.has_value()) << head.error();
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->body, "");
    EXPECT_EQ(head->header("Content-Length"), "10");
    EXPECT_EQ(head->header("Content-Disposition"), "attachment; filename=\"pkg.bin\"");
}

// Only each raw target's status line is checked. Dot segments reached through / or its %2f and %2e
// escapes get a 301 redirect, while backslash (%5C) and "C:" forms stay on the route and get 404.
TEST_F(UpdateServe, DotDotNeverLeavesTheFolder) {
    // Files right beside and above the updates folder must stay out of reach.
    writeFile(updates() + "/pkg.exe", "package");
    // Decoys at two levels: one in the receive directory beside updates, one in the test root.
    writeFile(recv_dir_ + "/secret.txt", "secret");
    writeFile(root_ + "/secret.txt", "secret");
    struct Case {
        const char* target;
        const char* status;
    };
    const Case kCases[] = {
        {"/api/update/download/..", "HTTP/1.1 301 Moved Permanently"},
        {"/api/update/download/../secret.txt", "HTTP/1.1 301 Moved Permanently"},
        {"/api/update/download/%2e%2e/secret.txt", "HTTP/1.1 301 Moved Permanently"},
        {"/api/update/download/..%2fsecret.txt", "HTTP/1.1 301 Moved Permanently"},
        {"/api/update/download/..%5Csecret.txt", "HTTP/1.1 404 Not Found"},
        {"/api/update/download/..%5C..%5Csecret.txt", "HTTP/1.1 404 Not Found"},
        {"/api/update/download/%2e%2e", "HTTP/1.1 301 Moved Permanently"},
        {"/api/update/download/x%5C..", "HTTP/1.1 404 Not Found"},
        {"/api/update/download/C:..", "HTTP/1.1 404 Not Found"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(statusLine(c.target), c.status);
    }
    // Following the redirects lands outside the download route or on a 404.
    for (const char* path : {"/api/update/download/../secret.txt", "/api/update/download/.."}) {
        SCOPED_TRACE(path);
        // The client follows each 301 wherever it points; the final answer must be a 404 whose
        // body has none of the decoy text.
        http::ClientRequest req;
        req.url = url(path);
        req.follow_redirects = true;
        // The ten-second limit keeps a hanging request from stalling the test.
        req.timeout = std::chrono::seconds(10);
        auto r = http::httpDo(req);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->status, 404);
        EXPECT_EQ(r->body.find("secret"), std::string::npos);
    }
}

}  // namespace
