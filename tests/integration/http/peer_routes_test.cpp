// The spine's routes on the real server: status, 404, redirects, icon and
// the /linux/ static folder.
#include <gtest/gtest.h>

#include "core/json_rules.h"
#include "core/text.h"
#include "support/service_fixture.h"

using PeerRoutes = ServiceFixture;

// Each of the eight method and path pairs must give the same JSON answer. Its keys are gathered in
// the order the parsed document yields them and compared to this exact alphabetical list.
TEST_F(PeerRoutes, StatusAnswerOnBothRoutesAnyMethod) {
    for (const char* path : {"/", "/api/status"}) {
        for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
            SCOPED_TRACE(std::string(method) + " " + path);
            auto r = request(method, path);
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(r->status, 200);
            EXPECT_EQ(r->header("Content-Type"), "application/json; charset=utf-8");
            auto doc = jsonParse(r->body);
            ASSERT_TRUE(doc);
            std::vector<std::string> keys;
            for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
            EXPECT_EQ(keys, (std::vector<std::string>{"ip", "name", "ok", "os", "port", "recv_dir",
                                                      "service", "topc_dir", "version"}));
            EXPECT_EQ(jsonString(*doc, "service"), "Ferrolink");
            EXPECT_EQ(jsonString(*doc, "version"), "3.2.0");
            EXPECT_EQ(jsonInt(*doc, "port"), 8899);
            EXPECT_EQ(jsonString(*doc, "recv_dir"), recv_dir_);
            // topc_dir is always recv_dir_ plus "/ToPhone". For example, a receive folder "/tmp/r"
            // would be reported as "/tmp/r/ToPhone".
            EXPECT_EQ(jsonString(*doc, "topc_dir"), recv_dir_ + "/ToPhone");
            EXPECT_TRUE(jsonBool(*doc, "ok"));
            // The JSON body ends without a trailing newline, unlike the plain-text 404 body
            // checked below.
            EXPECT_NE(r->body.back(), '\n');
        }
    }
}

// "/api/status/extra" shows that the status route matches exactly and not as a prefix.
// "/linux/missing.txt" shows that a missing file under the static folder gets the same plain 404
// as an unknown route.
TEST_F(PeerRoutes, UnknownPathsAreThePlainNotFound) {
    for (const char* path : {"/favicon.ico", "/api/status/extra", "/ui/", "/linux/missing.txt"}) {
        SCOPED_TRACE(path);
        auto r = get(path);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->status, 404);
        EXPECT_EQ(r->body, "404 page not found\n");
        EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff");
    }
}

TEST_F(PeerRoutes, UncleanPathsRedirect) {
    struct Case {
        const char* target;
        const char* location;
    };
    const Case kCases[] = {
        {"/linux", "/linux/"},
        {"/linux?x=1", "/linux/?x=1"},
        {"/topc/../config.json", "/config.json"},
        {"/api//status", "/api/status"},
        {"/./api/status", "/api/status"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        // The bytes are sent raw so that nothing on the client side cleans the path or follows the
        // 301. "/linux" gains a slash and keeps its query, while "..", "//" and "." segments are
        // collapsed.
        std::string raw = rawExchange(port_, std::string("GET ") + c.target +
                                                 " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(raw.rfind("HTTP/1.1 301 Moved Permanently\r\n", 0), 0u) << raw;
        EXPECT_NE(raw.find(std::string("\r\nLocation: ") + c.location + "\r\n"), std::string::npos) << raw;
    }
}

TEST_F(PeerRoutes, IconIsAPngWithNoCache) {
    auto r = get("/icon.png");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("Cache-Control"), "no-cache");
    EXPECT_EQ(r->header("Content-Type"), "image/png");
    ASSERT_GT(r->body.size(), 24u);
    // These are the eight signature bytes that begin every PNG file.
    EXPECT_EQ(r->body.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // IHDR: 512 x 512, 8-bit RGBA.
    auto be32 = [&](size_t at) {
        // Each byte is cast to uint8_t first, so a char at or above 0x80 is not sign-extended
        // before it is shifted into the big-endian word.
        return (uint32_t(uint8_t(r->body[at])) << 24) | (uint32_t(uint8_t(r->body[at + 1])) << 16) |
               (uint32_t(uint8_t(r->body[at + 2])) << 8) | uint32_t(uint8_t(r->body[at + 3]));
    };
    // The IHDR data begins at offset 16: the 8-byte signature, then a 4-byte chunk length and a
    // 4-byte chunk type. Width is at 16, height at 20, bit depth at 24, and colour type at 25,
    // where 6 means RGBA.
    EXPECT_EQ(be32(16), 512u);
    EXPECT_EQ(be32(20), 512u);
    EXPECT_EQ(r->body[24], 8);
    EXPECT_EQ(r->body[25], 6);
}

TEST_F(PeerRoutes, ShowAnswersOk) {
    auto r = request("POST", "/api/ui/show");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->body, "{\"ok\":true}");
}

// Files are written under recv_dir_/linux, which the server exposes at /linux/.
class LinuxFolder : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        dir_ = recv_dir_ + "/linux";
        // 10000 bytes cycle through 'a' to 'z', so a slice taken at a wrong offset would not match
        // the expected substring.
        content_.resize(10000);
        for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('a' + i % 26);
        writeFile(dir_ + "/pkg/ferrolink.tar.gz", content_);
        writeFile(dir_ + "/notes.txt", "hello");
        // The "&", "<" and ">" in this name test HTML escaping in the folder listing.
        writeFile(dir_ + "/a&b <x>.txt", "x");
        // An index.html file makes its folder serve that page instead of a listing.
        writeFile(dir_ + "/site/index.html", "<html>index</html>");
    }
    std::string dir_, content_;
};

TEST_F(LinuxFolder, ServesFilesWithTypesAndDates) {
    auto r = get("/linux/notes.txt");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
    EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(r->header("Last-Modified").empty());
    EXPECT_EQ(r->header("Accept-Ranges"), "bytes");

    auto big = get("/linux/pkg/ferrolink.tar.gz");
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->body, content_);
    EXPECT_EQ(big->header("Content-Type"), "application/gzip");
}

TEST_F(LinuxFolder, Ranges) {
    struct Case {
        const char* range;
        int status;
        size_t from, len;
        const char* content_range;
    };
    const Case kCases[] = {
        {"bytes=0-9", 206, 0, 10, "bytes 0-9/10000"},
        {"bytes=9990-", 206, 9990, 10, "bytes 9990-9999/10000"},
        {"bytes=-5", 206, 9995, 5, "bytes 9995-9999/10000"},
        {"bytes=100-99999", 206, 100, 9900, "bytes 100-9999/10000"},
        {"bytes=10000-", 416, 0, 0, "bytes */10000"},
        {"bytes=abc", 416, 0, 0, "bytes */10000"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.range);
        auto r = request("GET", "/linux/pkg/ferrolink.tar.gz", "", {{"Range", c.range}});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->header("Content-Range"), c.content_range);
        if (c.status == 206) {
            EXPECT_EQ(r->body, content_.substr(c.from, c.len));
        }
    }
}

TEST_F(LinuxFolder, ConditionalAndHead) {
    auto first = get("/linux/notes.txt");
    ASSERT_TRUE(first.has_value());
    std::string lm = first->header("Last-Modified");
    // Echoing the server's own Last-Modified gives 304 with an empty body. The epoch date below is
    // older than the file, so it gets a full 200.
    auto again = request("GET", "/linux/notes.txt", "", {{"If-Modified-Since", lm}});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->status, 304);
    EXPECT_EQ(again->body, "");
    auto old = request("GET", "/linux/notes.txt", "", {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}});
    EXPECT_EQ(old->status, 200);

    // HEAD reports the full length (5 bytes for "hello"), but the reply ends at the blank line
    // after the headers.
    std::string raw = rawExchange(port_, "HEAD /linux/notes.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(raw.find("Content-Length: 5\r\n"), std::string::npos) << raw;
    EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n");  // no body
}

TEST_F(LinuxFolder, FoldersListOrServeIndex) {
    auto list = get("/linux/");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->header("Content-Type"), "text/html; charset=utf-8");
    // Folders are listed with a trailing slash, and the name with markup appears only in escaped
    // form.
    EXPECT_NE(list->body.find("<a href=\"pkg/\">pkg/</a>"), std::string::npos) << list->body;
    EXPECT_NE(list->body.find("a&amp;b &lt;x&gt;.txt</a>"), std::string::npos) << list->body;
    EXPECT_EQ(list->body.find("<x>"), std::string::npos);

    auto index = get("/linux/site/");
    EXPECT_EQ(index->body, "<html>index</html>");
    // A folder asked for without its slash gets the relative Location "site/". The bytes are sent
    // raw so the redirect is seen and not followed.
    std::string raw = rawExchange(port_, "GET /linux/site HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(raw.find("\r\nLocation: site/\r\n"), std::string::npos) << raw;
}
