// /topc/ downloads against the real server: headers, previews, pull records,
// auto-cleanup and copies that break off.
#include "store/share_downloads.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/config.h"
#include "send/pull_records.h"
#include "support/service_fixture.h"

namespace fs = std::filesystem;

namespace {

// Pulls are noted once the last byte has left the server, which may be a
// moment after the client has it.
template <class Pred>
bool eventually(Pred pred) {
    // Polls up to 100 times at 10ms intervals, about one second in all, then checks one last time.
    for (int i = 0; i < 100; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// The length is given explicitly because the bytes contain NULs.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

class ShareDownload : public ServiceFixture {
protected:
    void SetUp() override {
        // Pull records for every name used here are cleared, and auto-cleanup is turned off, so
        // files survive downloads unless a test turns it back on.
        ServiceFixture::SetUp();
        for (const char* name : {"pic.png", "a.zip", "a_b.txt", "noext", "say \"hi\".zip", "big.bin"})
            forgetPulls(name);
        setAutoCleanup(false);
    }
    // Waits until every connection has ended, so whatever a finished
    // download records has been recorded.
    void settle() {
        // Waits up to 200 × 5ms, about one second, for the connections to close, and fails if any
        // remains.
        for (int i = 0; i < 200 && server_->activeConnections() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(server_->activeConnections(), 0);
    }
    std::string share(const std::string& name, const std::string& data) {
        writeFile(recv_dir_ + "/ToPhone/" + name, data);
        return recv_dir_ + "/ToPhone/" + name;
    }
};

TEST_F(ShareDownload, HeadersByType) {
    share("pic.png", kPng);
    share("a.zip", "PK zip");
    // The file has no extension, so its type must come from the content; these bytes give
    // video/mp4.
    share("noext", std::string("\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00", 16));
    share("say \"hi\".zip", "quoted");
    struct Case { const char* path; const char* type; const char* disposition; };
    // PNG is shown inline and everything else is an attachment. Quotes in the name become "_" in
    // the plain filename, while the exact name goes percent-encoded in filename*. Neither
    // Last-Modified nor Accept-Ranges is sent.
    constexpr Case kCases[] = {
        {"/topc/pic.png", "image/png", "inline"},
        {"/topc/a.zip", "application/zip", "attachment; filename=\"a.zip\""},
        {"/topc/noext", "video/mp4", "attachment; filename=\"noext\""},
        {"/topc/say%20%22hi%22.zip", "application/zip",
         "attachment; filename=\"say _hi_.zip\"; filename*=UTF-8''say%20%22hi%22.zip"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        auto r = get(c.path);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->header("Content-Type"), c.type);
        EXPECT_EQ(r->header("Content-Disposition"), c.disposition);
        EXPECT_EQ(r->header("Last-Modified"), "");
        EXPECT_EQ(r->header("Accept-Ranges"), "");
    }
    auto body = get("/topc/a.zip");
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->body, "PK zip");
}

TEST_F(ShareDownload, NamesStayInTheShareArea) {
    share("a_b.txt", "slash became underscore");
    writeFile(recv_dir_ + "/secret.txt", "outside");
    fs::create_directories(recv_dir_ + "/ToPhone/sub");
    ASSERT_EQ(::mkfifo((recv_dir_ + "/ToPhone/pipe").c_str(), 0644), 0);
    // %2F is decoded to "/" and then replaced by "_", so the request serves a_b.txt.
    auto enc = get("/topc/a%2Fb.txt");
    ASSERT_TRUE(enc.has_value());
    EXPECT_EQ(enc->status, 200);
    EXPECT_EQ(enc->body, "slash became underscore");
    struct Case { const char* path; int status; };
    // Folders, pipes, missing names and names with a backslash all give 404. A decoded ".." path
    // is instead answered with a 301 by the router.
    constexpr Case kCases[] = {
        {"/topc/", 404},                      // a "file_<unix>" name that does not exist
        {"/topc/missing.txt", 404},
        {"/topc/sub", 404},                   // a folder is not a file
        {"/topc/pipe", 404},                  // nor is a pipe (and opening it must not hang)
        {"/topc/..%5Csecret.txt", 404},       // becomes ".._secret.txt"
        {"/topc/..%2Fsecret.txt", 301},       // decoded, then cleaned by the router
        {"/topc/%2E%2E", 301},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        auto r = get(c.path);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->status, c.status);
        if (c.status == 404) {
            EXPECT_EQ(r->body, "404 page not found\n");
        }
    }
    // The encoded download above counts as a pull of a_b.txt; it is checked with eventually
    // because the pull is recorded only after the last byte leaves the server.
    EXPECT_TRUE(eventually([] { return pulledBy("a_b.txt").size() == 1; }));
}

TEST_F(ShareDownload, PullsAreRecordedOnceAndOnlyForWholeGets) {
    share("a.zip", "zip bytes");
    // Previews, HEAD and POST return the file but do not count as pulls; settle() makes sure any
    // record would already exist.
    ASSERT_EQ(get("/topc/a.zip?preview=1")->status, 200);
    auto head = request("HEAD", "/topc/a.zip");
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Content-Disposition"), "attachment; filename=\"a.zip\"");
    auto post = request("POST", "/topc/a.zip", "ignored");
    ASSERT_TRUE(post.has_value());
    EXPECT_EQ(post->body, "zip bytes");
    settle();
    EXPECT_TRUE(pulledBy("a.zip").empty()) << "preview, HEAD and POST only look";

    // Three whole GETs from the same address under the same label leave a single entry.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(get("/topc/a.zip?preview=0")->status, 200);
    const std::vector<std::string> once{"鸿蒙手机 · 127.0.0.1"};
    EXPECT_TRUE(eventually([&] { return pulledBy("a.zip") == once; }));
    // After the alias is set, the same address pulls under a new label, which adds a second entry;
    // the file stays because auto-cleanup is off.
    setDeviceAlias("127.0.0.1", "本机");
    ASSERT_EQ(get("/topc/a.zip")->status, 200);
    const std::vector<std::string> twice{"鸿蒙手机 · 127.0.0.1", "本机 · 127.0.0.1"};
    EXPECT_TRUE(eventually([&] { return pulledBy("a.zip") == twice; })) << pulledBy("a.zip").size();
    EXPECT_TRUE(fs::exists(recv_dir_ + "/ToPhone/a.zip"));
}

TEST_F(ShareDownload, AutoCleanupDeletesAfterTheFirstWholeGet) {
    setAutoCleanup(true);
    std::string path = share("a.zip", "zip bytes");
    // With auto-cleanup on, only a whole GET may delete the file, so these looks leave it in
    // place.
    ASSERT_EQ(get("/topc/a.zip?preview=1")->status, 200);
    ASSERT_EQ(request("HEAD", "/topc/a.zip")->status, 200);
    settle();
    EXPECT_TRUE(fs::exists(path)) << "looks leave the file";

    auto r = get("/topc/a.zip");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->body, "zip bytes");
    // The first whole GET removes both the file and its pull record; afterwards the file gives 404
    // and the listing is empty.
    settle();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(pulledBy("a.zip").empty()) << "the record goes with the file";
    EXPECT_EQ(get("/topc/a.zip")->status, 404);
    EXPECT_EQ(get("/api/files")->body, "{\"received\":[],\"topc\":[]}");
}

TEST_F(ShareDownload, BrokenOffCopyIsNotAPull) {
    setAutoCleanup(true);
    // Large enough that the socket buffers cannot hold it all.
    std::string path = share("big.bin", std::string(64 << 20, 'b'));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string req = "GET /topc/big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    char buf[65536];
    size_t got = 0;
    // The client reads 1 << 20 = 1048576 bytes, far less than the whole file, before closing.
    while (got < (1 << 20)) {
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(r, 0);
        got += static_cast<size_t>(r);
    }
    ::close(fd);  // gone after a megabyte
    settle();  // the server notices the broken copy
    // A copy that breaks off is neither recorded as a pull nor followed by deletion of the file.
    EXPECT_TRUE(fs::exists(path)) << "nobody received it whole";
    EXPECT_TRUE(pulledBy("big.bin").empty());
}

}  // namespace
