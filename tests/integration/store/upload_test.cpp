// /upload against the real server: stored names and folders, answers, hints,
// duplicates, collisions, clipboard sync, broken bodies and failing writes.
#include "store/upload_intake.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "core/config.h"
#include "core/hint.h"
#include "send/pull_records.h"
#include "support/service_fixture.h"
#include "support/stub_tools.h"

namespace fs = std::filesystem;

namespace {

// Bodies beginning with these bytes are classified as images, as the cases below show: a name with
// no extension is given ".jpg" and the item lands in the image folder.
const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);

// Each test runs against a server started by ServiceFixture, whose receive folder is recv_dir_;
// the stub tools record the commands the server runs, so notifications and clipboard copies can be
// checked.
class Upload : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // With no Wayland display in the environment, the clipboard tests below expect xclip to be
        // the tool invoked.
        unsetenv("WAYLAND_DISPLAY");
        // Replaces python3 and xclip with recording stubs for one test; reset before the fixture
        // tears the server down.
        tools_ = std::make_unique<StubTools>(std::vector<std::string>{"python3", "xclip"});
    }
    void TearDown() override {
        tools_.reset();
        ServiceFixture::TearDown();
    }

    Json upload(const std::string& body, std::vector<std::pair<std::string, std::string>> headers,
                const std::string& query = "") {
        return requestJson("POST", "/upload" + query, body, std::move(headers));
    }

    // Every file below the receive directory, hidden ones included, as
    // paths relative to it.
    std::vector<std::string> allFiles() const {
        std::vector<std::string> out;
        std::error_code ec;
        // A receive folder that was never created counts as empty rather than as an error.
        if (!fs::exists(recv_dir_)) return out;
        // The error_code overload stops the walk on the first failure instead of throwing, so a
        // folder removed mid-walk yields a partial list.
        for (auto it = fs::recursive_directory_iterator(recv_dir_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (!it->is_directory()) out.push_back(fs::relative(it->path(), recv_dir_).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Cards shown with this message (a card task of an earlier test may
    // still land in this test's stub folder, so cards are told apart by it).
    size_t cardsFor(const std::string& message, size_t want = 0) {
        // Cards are shown from a background task, so the count is polled for up to three seconds.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (;;) {
            size_t n = 0;
            for (const auto& call : tools_->calls("python3", 0, 0))
                if (call.size() == 4 && call[2] == message) ++n;
            // With want left at 0 this returns on the first pass, giving the current count without
            // waiting.
            if (n >= want || std::chrono::steady_clock::now() > until) return n;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::unique_ptr<StubTools> tools_;
};

TEST_F(Upload, StoresUnderStampedNameInTypeFolder) {
    // Each stored name carries a date and time as _YYYYMMDD_HHMMSS between the base name and the
    // extension.
    const std::string stamp = R"(_\d{8}_\d{6})";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string query;
        const char* type;
        std::string saved;  // regular expression
    };
    // Percent escapes and "+" in X-Filename are decoded, separators become "_", a malformed escape
    // is kept as written, and a missing or ".." name becomes "file_" plus digits.
    const Case kCases[] = {
        {"photo", kJpeg + "1", {{"X-Filename", "photo.jpg"}, {"X-Direction", "phone"}}, "", "image",
         "photo" + stamp + R"(\.jpg)"},
        {"name from query", kJpeg + "2", {{"X-Filename", "file.bin"}}, "?name=IMG_1.heic", "image",
         "IMG_1" + stamp + R"(\.heic)"},
        {"no name at all", kJpeg + "3", {}, "", "image", R"(file_\d{6})" + stamp + R"(\.bin)"},
        {"picture without extension", kJpeg + "4", {{"X-Filename", "IMG"}}, "", "image",
         "IMG" + stamp + R"(\.jpg)"},
        {"escaped blank", "note one", {{"X-Filename", "my%20notes.txt"}}, "", "text",
         "my notes" + stamp + R"(\.txt)"},
        // Same name as the one before, probably in the same second: "_2".
        {"plus blank", "note two", {{"X-Filename", "my+notes.txt"}}, "", "text",
         "my notes" + stamp + R"((_2)?\.txt)"},
        {"malformed escape", "hundred", {{"X-Filename", "100%.txt"}}, "", "text",
         "100%" + stamp + R"(\.txt)"},
        {"plain file", "PK\x03\x04 zip", {{"X-Filename", "a.zip"}}, "", "file", "a" + stamp + R"(\.zip)"},
        {"mp4 without extension", std::string("\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00", 16),
         {{"X-Filename", "movie"}}, "", "video", "movie" + stamp},
        {"traversal", "t1", {{"X-Filename", "..%2F..%2Fescape.txt"}}, "", "text",
         R"(\.\._\.\._escape)" + stamp + R"(\.txt)"},
        {"separators", "t2", {{"X-Filename", "a%2Fb%5Cc.txt"}}, "", "text", "a_b_c" + stamp + R"(\.txt)"},
        {"dot-dot", "t3", {{"X-Filename", ".."}}, "", "file", R"(file_\d+)" + stamp},
        {"quotes", "t4", {{"X-Filename", "say%20%22hi%22.txt"}}, "", "text",
         "say \"hi\"" + stamp + R"(\.txt)"},
    };
    // Cases run in order on one server, so "plus blank" sees the file stored by "escaped blank"
    // and may get the "_2" suffix.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Json a = upload(c.body, c.headers, c.query);
        ASSERT_TRUE(jsonBool(a, "ok")) << jsonMarshal(a);
        EXPECT_EQ(jsonString(a, "type"), c.type);
        std::string saved = jsonString(a, "saved");
        EXPECT_TRUE(std::regex_match(saved, std::regex(c.saved))) << saved;
        // The reported path must be receive folder, type folder and stored name, and the file
        // there must hold the body unchanged.
        std::string path = recv_dir_ + "/" + c.type + "/" + saved;
        EXPECT_EQ(jsonString(a, "path"), path);
        EXPECT_EQ(readFile(path), c.body);
        // Exactly four members; "dup" appears only on duplicate answers.
        EXPECT_EQ(a.size(), 4u) << "ok, path, saved, type";
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // Stored files are readable by everyone and writable only by the owner.
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    // Nothing but the stored items remains (no temporary files).
    EXPECT_EQ(allFiles().size(), std::size(kCases));
}

TEST_F(Upload, AnswerIsATableAndAnnouncesTheItem) {
    // The raw request is used so the byte-exact body and headers can be checked, not just the
    // parsed JSON.
    auto r = request("POST", "/upload", kJpeg + "answer", {{"X-Filename", "p.jpg"}, {"X-Direction", "phone"}});
    ASSERT_TRUE(r.has_value());
    std::smatch m;
    // Members appear in sorted order with no spaces; the stored name is captured for the checks
    // below.
    ASSERT_TRUE(std::regex_match(r->body, m, std::regex(R"re(\{"ok":true,"path":"[^"]+","saved":"([^"]+)","type":"image"\})re")))
        << r->body;
    std::string saved = m[1];
    EXPECT_EQ(r->header("Content-Type"), "application/json; charset=utf-8");
    // A phone upload of an image sets the UI hint to the phone-image title followed by the stored
    // name.
    EXPECT_EQ(getUIHint(), "手机发来图片 · " + saved);
    EXPECT_EQ(cardsFor(saved, 1), 1u);
    bool titled = false;
    // The loop keeps the last matching call, so titled reflects the most recent card for this
    // name.
    for (const auto& call : tools_->calls("python3"))
        if (call.size() == 4 && call[2] == saved) titled = call[1] == "手机发来图片";
    EXPECT_TRUE(titled);
    // The last-received record points at the stored file; Body stays empty for non-text items.
    auto last = getLastReceived();
    EXPECT_EQ(last.Name, saved);
    EXPECT_EQ(last.Type, "image");
    EXPECT_EQ(last.Path, recv_dir_ + "/image/" + saved);
    EXPECT_EQ(last.Body, "");
}

TEST_F(Upload, SameContentIsADuplicateUntilItsFileIsGone) {
    // Content already stored is recognised whatever name it arrives under.
    Json first = upload("same bytes", {{"X-Filename", "one.bin"}});
    ASSERT_TRUE(jsonBool(first, "ok"));
    std::string saved = jsonString(first, "saved");
    ASSERT_EQ(cardsFor(saved, 1), 1u);

    auto r = request("POST", "/upload", "same bytes", {{"X-Filename", "two.bin"}});
    ASSERT_TRUE(r.has_value());
    // A duplicate answer names the earlier stored file and carries no path or type.
    EXPECT_EQ(r->body, "{\"dup\":true,\"ok\":true,\"saved\":\"" + saved + "\"}");
    EXPECT_EQ(allFiles(), (std::vector<std::string>{"file/" + saved}));
    // Gives a mistaken second card time to appear before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(cardsFor(saved), 1u) << "no second notification";

    // Once the stored file is deleted, the same bytes are no longer known and are stored afresh.
    fs::remove(recv_dir_ + "/file/" + saved);
    Json again = upload("same bytes", {{"X-Filename", "three.bin"}});
    EXPECT_TRUE(jsonBool(again, "ok"));
    EXPECT_FALSE(jsonBool(again, "dup"));
    EXPECT_EQ(readFile(jsonString(again, "path")), "same bytes");
}

TEST_F(Upload, SameSecondUploadsKeepBothFiles) {
    // Two different items named alike, in one second (retried if a second
    // boundary falls between them).
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The tag makes each attempt's bodies new, so they are never duplicates of an earlier
        // attempt.
        std::string tag = std::to_string(attempt);
        Json a = upload(kJpeg + "first" + tag, {{"X-Filename", "photo.jpg"}});
        Json b = upload(kJpeg + "second" + tag, {{"X-Filename", "photo.jpg"}});
        std::string sa = jsonString(a, "saved"), sb = jsonString(b, "saved");
        ASSERT_TRUE(jsonBool(a, "ok") && jsonBool(b, "ok"));
        // The first 21 characters are "photo" plus the stamp (5 + 1 + 8 + 1 + 6); if they differ,
        // the uploads straddled a second and the attempt is repeated.
        if (sa.substr(0, 21) != sb.substr(0, 21)) continue;  // photo_YYYYMMDD_HHMMSS
        // Dropping ".jpg" (4 characters) from the first name and appending "_2.jpg" gives the
        // second; each file keeps its own bytes.
        EXPECT_EQ(sb, sa.substr(0, sa.size() - 4) + "_2.jpg");
        EXPECT_EQ(readFile(recv_dir_ + "/image/" + sa), kJpeg + "first" + tag);
        EXPECT_EQ(readFile(recv_dir_ + "/image/" + sb), kJpeg + "second" + tag);
        Json c = upload(kJpeg + "third" + tag, {{"X-Filename", "photo.jpg"}});
        // The third upload is checked only if it too landed in the same second, in which case it
        // takes "_3".
        if (jsonString(c, "saved").substr(0, 21) == sa.substr(0, 21)) {
            EXPECT_EQ(jsonString(c, "saved"), sa.substr(0, sa.size() - 4) + "_3.jpg");
        }
        return;
    }
    FAIL() << "never two uploads within one second";
}

TEST_F(Upload, TextWithClipboardSyncIsCopiedAndNoted) {
    // With clipboard sync on, text uploads are also copied to the clipboard and noted.
    setClipSync(true);
    const std::string text = "  hello from the phone \n";
    testing::internal::CaptureStdout();
    Json a = upload(text, {{"X-Filename", "note.txt"}, {"X-Direction", "phone"}});
    std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(jsonBool(a, "ok"));
    EXPECT_EQ(jsonString(a, "type"), "text");
    // Console and hint previews are trimmed of the surrounding blanks and newline, while the
    // clipboard receives the text exactly as sent.
    EXPECT_NE(console.find("[青禾飞递] 刚刚收到文字 · 手机：「hello from the phone」。已复制到剪贴板\n"),
              std::string::npos) << console;
    EXPECT_EQ(getUIHint(), "手机发来文字 · hello from the phone");
    ASSERT_EQ(tools_->calls("xclip", 1).size(), 1u);
    // The xclip stdin is written asynchronously, so it is polled for up to three seconds (150
    // times 20 ms).
    for (int i = 0; i < 150 && tools_->lastStdin("xclip").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(tools_->lastStdin("xclip"), text);
    // lastClipNote holds the trimmed preview and a positive time of the copy.
    auto [preview, when] = lastClipNote();
    EXPECT_EQ(preview, "hello from the phone");
    EXPECT_GT(when, 0);
    EXPECT_EQ(getLastReceived().Body, text);

    // The same text again is a duplicate: not copied a second time.
    Json dup = upload(text, {{"X-Filename", "note.txt"}});
    EXPECT_TRUE(jsonBool(dup, "dup"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(tools_->calls("xclip").size(), 1u);
}

TEST_F(Upload, TextWithoutClipboardSyncAndLongPreview) {
    setClipSync(false);
    std::string zh;
    // 300 characters, each three bytes in UTF-8, so the stored file is 900 bytes.
    for (int i = 0; i < 300; ++i) zh += "字";
    testing::internal::CaptureStdout();
    Json a = upload(zh, {{"X-Filename", "long.txt"}, {"X-Direction", "lan"}});
    std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(jsonBool(a, "ok"));
    EXPECT_EQ(readFile(jsonString(a, "path")), zh) << "stored whole";
    std::string preview;
    // The preview keeps the first 33 characters and appends "...".
    for (int i = 0; i < 33; ++i) preview += "字";
    preview += "...";
    // The "lan" direction shows as 电脑 on the console, while the UI hint still reads 手机发来文字.
    EXPECT_NE(console.find("刚刚收到文字 · 电脑：「" + preview + "」\n"), std::string::npos) << console;
    EXPECT_EQ(getUIHint(), "手机发来文字 · " + preview);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(tools_->calls("xclip").empty());
}

TEST_F(Upload, ClientGoneMidBodyLeavesNoFile) {
    // Announces a million-byte body, but only 300000 bytes are sent before the client gives up.
    std::string head = "POST /upload HTTP/1.1\r\nHost: x\r\nX-Filename: cut.bin\r\n"
                       "Content-Length: 1000000\r\n\r\n";
    (void)rawExchange(port_, head + std::string(300000, 'c'), 300);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Any partly written file must be removed; the folder is polled for up to three seconds while
    // the server notices the closed connection.
    while (!allFiles().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(allFiles().empty());
}

TEST_F(Upload, FailingWriteAnswersErrorAndAnnouncesNothing) {
    // The image folder's place is taken by a plain file, so nothing can be
    // stored there (root ignores permission bits, so they would not do).
    writeFile(recv_dir_ + "/image", "in the way");
    // A hint set before the upload must survive a failed store.
    setUIHint("before");
    Json a = upload(kJpeg + "blocked", {{"X-Filename", "p.jpg"}});
    EXPECT_FALSE(jsonBool(a, "ok"));
    // The error text carries the system's "not a directory" message.
    EXPECT_NE(jsonString(a, "error").find("not a directory"), std::string::npos) << jsonMarshal(a);
    // Only the blocking file remains; no temporary file is left beside it.
    EXPECT_EQ(allFiles(), (std::vector<std::string>{"image"}));
    EXPECT_EQ(getUIHint(), "before");
    // The same content is not remembered as stored.
    fs::remove(recv_dir_ + "/image");
    // The failed attempt did not record the content's hash, so once the obstacle is gone the same
    // bytes are stored, not reported as a duplicate.
    Json b = upload(kJpeg + "blocked", {{"X-Filename", "p.jpg"}});
    EXPECT_TRUE(jsonBool(b, "ok"));
    EXPECT_FALSE(jsonBool(b, "dup"));
}

TEST_F(Upload, OverLongNameIsAWriteError) {
    // 300 characters plus stamp and extension is past the common 255-byte name limit; the failed
    // write comes back as an error answer with nothing stored.
    Json a = upload("long", {{"X-Filename", std::string(300, 'n') + ".txt"}});
    EXPECT_FALSE(jsonBool(a, "ok"));
    EXPECT_NE(jsonString(a, "error").find("too long"), std::string::npos) << jsonMarshal(a);
    EXPECT_TRUE(allFiles().empty());
}

TEST_F(Upload, InvalidUtf8NameStaysInItsFolder) {
    // %FF%FE decodes to two bytes that are not valid UTF-8.
    Json a = upload("bytes", {{"X-Filename", "%FF%FE.bin"}});
    ASSERT_TRUE(jsonBool(a, "ok"));
    auto files = allFiles();
    ASSERT_EQ(files.size(), 1u);
    // The stored name keeps the raw bytes: "file/" is five characters and the two decoded bytes
    // follow.
    EXPECT_EQ(files[0].substr(0, 7), "file/\xFF\xFE");
    // In the JSON answer the invalid bytes are replaced by U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_NE(jsonString(a, "saved").find("\xEF\xBF\xBD"), std::string::npos) << "answer is valid UTF-8";
}

TEST_F(Upload, OnlyPostIsAccepted) {
    for (const char* method : {"GET", "PUT", "DELETE"}) {
        SCOPED_TRACE(method);
        auto r = request(method, "/upload", "", {});
        ASSERT_TRUE(r.has_value());
        // Refusal comes as status 200 with ok false, not as an HTTP error status.
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "{\"error\":\"method not allowed\",\"ok\":false}");
    }
    EXPECT_TRUE(allFiles().empty());
}

TEST_F(Upload, AnnouncedBodyOverTheLimitIsRefusedAtOnce) {
    std::string req = "POST /upload HTTP/1.1\r\nHost: x\r\nX-Filename: big.bin\r\n"
                      "Content-Length: 2147483649\r\n\r\n" + std::string(1000, 'b');
    std::string answer = rawExchange(port_, req, 2000);
    EXPECT_NE(answer.find("{\"error\":\"payload too large\",\"ok\":false}"), std::string::npos) << answer;
    // The answer also asks the client to close the connection.
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(allFiles().empty());
}

TEST_F(Upload, ChunkedBodyIsStreamed) {
    std::string req = "POST /upload HTTP/1.1\r\nHost: x\r\nX-Filename: chunks.txt\r\n"
                      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
    std::string answer = rawExchange(port_, req, 2000);
    ASSERT_NE(answer.find("\"ok\":true"), std::string::npos) << answer;
    auto files = allFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(readFile(recv_dir_ + "/" + files[0]), "hello world");
}

TEST_F(Upload, LargeBodyIsStoredAndHashedWhole) {
    // Past the size where hashing moves to a task of its own.
    std::string body(9 * 1024 * 1024 + 77, '\0');
    // A linear congruential generator gives each byte its top eight bits, so the body repeats
    // little and is the same each run.
    uint32_t x = 12345;
    for (char& c : body) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    Json a = upload(body, {{"X-Filename", "large.bin"}});
    ASSERT_TRUE(jsonBool(a, "ok")) << jsonMarshal(a);
    // Compared with == rather than EXPECT_EQ so a mismatch does not print megabytes.
    EXPECT_TRUE(readFile(jsonString(a, "path")) == body);
    // The same bytes again are known by their hash.
    Json b = saveUpload(body, "large-again.bin", "lan");
    EXPECT_TRUE(jsonBool(b, "dup")) << jsonMarshal(b);
}

// Sends the parts on one connection with pauses between them and returns
// everything that came back until the server closed.
std::string exchangeInParts(uint16_t port, const std::vector<std::string>& parts) {
    int fd = connectLoopback(port);
    if (fd < 0) return {};
    for (const auto& p : parts) {
        (void)::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
        // The pause makes each part arrive in a separate read on the server.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string out;
    char buf[4096];
    // The three-second receive timeout ends the read loop if the server keeps the connection open.
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (ssize_t r; (r = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(r));
    ::close(fd);
    return out;
}

TEST_F(Upload, NextRequestOnTheConnectionFollowsABodyReadToItsEnd) {
    // The body arrives after its headers and together with the next request:
    // exactly the body is taken, and the next request is read whole.
    std::string one = "POST /upload HTTP/1.1\r\nHost: x\r\nX-Filename: one.txt\r\n"
                      "Content-Length: 5\r\n\r\n";
    std::string two = "POST /upload HTTP/1.1\r\nHost: x\r\nX-Filename: two.txt\r\n"
                      "Content-Length: 6\r\nConnection: close\r\n\r\nsecond";
    // The first part is headers announcing five bytes; the second starts with exactly those five
    // bytes, "first", followed directly by the next request.
    std::string answer = exchangeInParts(port_, {one, "first" + two});
    size_t first = answer.find("\"ok\":true");
    ASSERT_NE(first, std::string::npos) << answer;
    EXPECT_NE(answer.find("\"ok\":true", first + 1), std::string::npos) << answer;
    auto files = allFiles();
    ASSERT_EQ(files.size(), 2u);
    // Files come back ordered by stored name, so contents are compared as a set.
    std::set<std::string> contents{readFile(recv_dir_ + "/" + files[0]), readFile(recv_dir_ + "/" + files[1])};
    EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
}

TEST_F(Upload, SpooledFileFromCodeIsStoredLikeAnUpload) {
    // The relay inbox hands over files it spooled itself.
    std::string spooled = root_ + "/elsewhere/item.part";
    writeFile(spooled, kJpeg + "from the relay");
    // adoptSpooledFile takes over a file on disk, or fails with an error text.
    auto item = adoptSpooledFile(spooled);
    ASSERT_TRUE(item.has_value()) << item.error();
    // The item is moved into saveUploadFile and stored under the stamp rules with the given name
    // and direction.
    Json a = saveUploadFile(std::move(*item), "relay.jpg", "wan");
    ASSERT_TRUE(jsonBool(a, "ok")) << jsonMarshal(a);
    EXPECT_EQ(readFile(jsonString(a, "path")), kJpeg + "from the relay");
    // Storing the spooled item leaves nothing at its old path.
    EXPECT_FALSE(fs::exists(spooled));

    // The same bytes from memory are a duplicate of the spooled item, reported under its stored
    // name.
    Json mem = saveUpload(kJpeg + "from the relay", "again.jpg", "wan");
    EXPECT_TRUE(jsonBool(mem, "dup"));
    EXPECT_EQ(jsonString(mem, "saved"), jsonString(a, "saved"));
}

}  // namespace
