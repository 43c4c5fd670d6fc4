// The update check against a local HTTPS update server: a CA made by the
// test, trusted through SSL_CERT_FILE, the server reached through
// FERROLINK_UPDATE_URL, packages written into a private temporary folder.
#include "update/update_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "core/hint.h"
#include "core/json_rules.h"
#include "support/https_test_server.h"
#include "support/service_fixture.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Reply = HttpsTestServer::Reply;

namespace {

// Set as the hint before each check, so a test can see whether a check reported anything to the
// UI.
constexpr const char* kSentinel = "hint before the check";

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    // Records the variable's value at construction, or that it was unset; name is kept as a
    // pointer, so it must outlive the guard, as the string literals below do.
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
    }
    ~EnvGuard() {
        // The recorded value is put back, or the variable removed if it had none.
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    void set(const std::string& value) { setenv(name_, value.c_str(), 1); }
    void unset() { unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// (i * 131) & 0xff repeats every 256 bytes; adding i / 4096 shifts the pattern in each 4096-byte
// block, so a misplaced block changes the content.
std::string packageBytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    return s;
}

Reply packageReply(size_t n) {
    Reply r;
    r.body = packageBytes(n);
    return r;
}

// A missing dir yields an empty list, since the error_code form reports instead of throwing.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Each test runs its own HTTPS server and points the update check at it through environment
// variables, which the guards restore when the fixture is destroyed.
class UpdateCheck : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // TMPDIR points into the test root, so the update folder updateDir() is created there.
        tmp_ = root_ + "/tmp";
        fs::create_directories(tmp_);
        tmpdir_env_.set(tmp_);
        // Certificates are made under the test root, and the CA file is trusted through
        // SSL_CERT_FILE before any check runs.
        certs_ = makeTestCertificates(root_);
        cert_env_.set(certs_.ca_file);
        // The handler runs on the server's thread, so replies_ is read under mu_; paths not served
        // get a 404.
        https_ = std::make_unique<HttpsTestServer>(certs_, [this](const std::string& path) {
            std::lock_guard<std::mutex> lk(mu_);
            auto it = replies_.find(path);
            if (it != replies_.end()) return it->second;
            Reply missing;
            missing.status = 404;
            missing.body = "not found";
            return missing;
        });
        url_env_.set(https_->url("/version.json"));
        setUIHint(kSentinel);
        // Clears the update stage so each test starts from no status.
        setUpdateStage("", "", "", 0);
    }

    void TearDown() override {
        https_->stop();
        https_.reset();
        ServiceFixture::TearDown();
    }

    // Adds or replaces the reply for a path while the server may be serving.
    void serve(const std::string& path, Reply reply) {
        std::lock_guard<std::mutex> lk(mu_);
        replies_[path] = std::move(reply);
    }
    void publish(const std::string& version, const std::string& win_url, const std::string& notes = "") {
        Json doc = Json::object();
        doc["version"] = version;
        doc["notes"] = notes;
        doc["win_url"] = win_url;
        Reply r;
        r.content_type = "application/json";
        r.body = jsonMarshal(doc);
        serve("/version.json", r);
    }
    std::string updateDir() const { return tmp_ + "/Ferrolink-update"; }
    // True once any path other than the version document was requested, that is, once a package
    // download was tried.
    bool packageRequested() const {
        for (const auto& p : https_->requests())
            if (p != "/version.json") return true;
        return false;
    }
    void expectStage(const std::string& stage, const std::string& version, const std::string& message,
                     double percent) {
        updateStatus s = getUpdateStatus();
        EXPECT_EQ(s.Stage, stage);
        EXPECT_EQ(s.Version, version);
        EXPECT_EQ(s.Message, message);
        EXPECT_DOUBLE_EQ(s.Percent, percent);
    }

    std::string tmp_;
    // As members, the guards capture the environment when the fixture is constructed and restore
    // it when it is destroyed, after TearDown.
    EnvGuard tmpdir_env_{"TMPDIR"};
    EnvGuard cert_env_{"SSL_CERT_FILE"};
    EnvGuard url_env_{"FERROLINK_UPDATE_URL"};
    TestCertificates certs_;
    std::unique_ptr<HttpsTestServer> https_;
    std::mutex mu_;
    std::map<std::string, Reply> replies_;
};

TEST_F(UpdateCheck, NoNewerVersionReportsLatest) {
    // An unsafe package address is never looked at when nothing is newer.
    for (const char* version : {"3.2.0", "v3.2.0", "3.2.0-beta", "3.2", "V9.0.0", ""}) {
        for (bool quiet : {false, true}) {
            SCOPED_TRACE(std::string(version) + (quiet ? " quiet" : " interactive"));
            setUIHint(kSentinel);
            setUpdateStage("", "", "", 0);
            // The package address is not an allowed one, yet nothing fails, since nothing is
            // downloaded when nothing is newer.
            publish(version, "http://evil.example/x.exe");
            checkUpdateInternal(quiet);
            expectStage("latest", "3.2.0", "已是最新版本 v3.2.0", 100);
            // A quiet check sets the stage but leaves the hint alone; an interactive one writes
            // the latest-version hint.
            if (quiet) EXPECT_EQ(getUIHint(), kSentinel);
            else EXPECT_THAT(getUIHint(), HasSubstr("当前已是最新版本 v3.2.0"));
        }
    }
    EXPECT_FALSE(packageRequested());
}

TEST_F(UpdateCheck, NewerVersionWithoutPackageAddress) {
    publish("3.3.0", "");
    checkUpdateInternal(false);
    // A newer version without win_url fails the stage; the quiet check below gives the same stage
    // and leaves the hint.
    expectStage("failed", "3.3.0", "当前平台暂无更新包", 0);
    EXPECT_THAT(getUIHint(), HasSubstr("当前平台暂无更新包"));

    setUIHint(kSentinel);
    setUpdateStage("", "", "", 0);
    checkUpdateInternal(true);
    expectStage("failed", "3.3.0", "当前平台暂无更新包", 0);
    EXPECT_EQ(getUIHint(), kSentinel);
}

TEST_F(UpdateCheck, UnsafePackageAddressIsRefusedEvenInTheQuietCheck) {
    std::string port = std::to_string(https_->port());
    // The package is served, so the absence of a request shows each address was refused before any
    // download.
    serve("/pkg.exe", packageReply(600000));
    const std::string kUrls[] = {
        "http://localhost:" + port + "/pkg.exe",       // plain HTTP
        "https://127.0.0.1:" + port + "/pkg.exe",      // an IP address
        "https://example.com/pkg.exe",                  // another domain
        "https://notlocalhost:" + port + "/pkg.exe",    // same letters without the dot
        "https://localhost:" + port + "@example.com/",  // the host is example.com
    };
    for (const auto& url : kUrls) {
        for (bool quiet : {true, false}) {
            SCOPED_TRACE(url + (quiet ? " quiet" : " interactive"));
            setUIHint(kSentinel);
            publish("3.3.0", url);
            checkUpdateInternal(quiet);
            expectStage("failed", "3.3.0", "更新包地址不安全", 0);
            // The refusal reaches the hint even in a quiet check.
            EXPECT_THAT(getUIHint(), HasSubstr("更新包地址不安全，已取消下载"));
        }
    }
    EXPECT_FALSE(packageRequested());
    EXPECT_TRUE(entries(updateDir()).empty());
}

TEST_F(UpdateCheck, DownloadsANewerPackage) {
    struct Case {
        const char* name;
        bool announce;
        const char* notes;
        bool quiet;
        const char* notice;
    };
    const Case kCases[] = {
        {"length announced", true, "修复若干问题", false, "新版本 v3.3.0 已下载完成（修复若干问题）\n点「立即更新」自动重启生效"},
        {"no length", false, "", true, "新版本 v3.3.0 已下载完成（发现新版本）\n点「立即更新」自动重启生效"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // 700001 bytes is above the 512 KiB lower limit enforced in
        // PackageSizeFloorAndLengthChecks.
        std::string body = packageBytes(700001);
        Reply pkg;
        pkg.body = body;
        // Whether the reply carries its length makes no difference to the outcome.
        pkg.announce_length = c.announce;
        serve("/dl/Ferrolink-3.3.0.exe", pkg);
        publish("3.3.0", https_->url("/dl/Ferrolink-3.3.0.exe"), c.notes);
        checkUpdateInternal(c.quiet);

        expectStage("ready", "3.3.0", "v3.3.0 已下载，可以更新了", 100);
        EXPECT_THAT(getUIHint(), HasSubstr(c.notice));
        // The package is written as Ferrolink-update-<version>.exe in the update folder, and its
        // path is kept in the status.
        std::string path = updateDir() + "/Ferrolink-update-3.3.0.exe";
        EXPECT_EQ(getUpdateStatus().PackagePath, path);
        EXPECT_TRUE(readFile(path) == body) << "package bytes differ";
    }
}

TEST_F(UpdateCheck, PackageSizeFloorAndLengthChecks) {
    struct Case {
        const char* name;
        size_t size;
        bool announce;
        std::optional<uint64_t> announced;
        const char* error;  // nullptr: accepted
    };
    // 524288 is 512 KiB, the smallest package accepted; one byte less fails whether or not the
    // length is announced; the truncated case announces 2000000 bytes but sends 1500000.
    const Case kCases[] = {
        {"exactly 512 KiB", 524288, false, std::nullopt, nullptr},
        {"one byte short", 524287, false, std::nullopt, "下载失败: 下载内容异常（仅 524287 字节）"},
        {"short with length", 524287, true, std::nullopt, "下载失败: 下载内容异常（仅 524287 字节）"},
        {"empty", 0, true, std::nullopt, "下载失败: 下载内容异常（仅 0 字节）"},
        {"truncated body", 1500000, true, 2000000, "下载失败: 下载不完整（1500000/2000000 字节）"},
    };
    std::string path = updateDir() + "/Ferrolink-update-3.3.0.exe";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // An earlier package of that name is replaced either way.
        writeFile(path, "earlier package");
        Reply pkg;
        pkg.body = packageBytes(c.size);
        pkg.announce_length = c.announce;
        pkg.announced = c.announced;
        serve("/pkg.exe", pkg);
        publish("3.3.0", https_->url("/pkg.exe"));
        checkUpdateInternal(false);
        if (!c.error) {
            expectStage("ready", "3.3.0", "v3.3.0 已下载，可以更新了", 100);
            EXPECT_EQ(fs::file_size(path), c.size);
        } else {
            expectStage("failed", "3.3.0", c.error, 0);
            EXPECT_THAT(getUIHint(), HasSubstr(c.error));
            // A rejected download leaves no package file behind, not even the earlier one.
            EXPECT_FALSE(fs::exists(path));
        }
    }
}

TEST_F(UpdateCheck, PackageErrorStatusCreatesNoFile) {
    publish("3.3.0", https_->url("/missing.exe"));
    checkUpdateInternal(true);
    expectStage("failed", "3.3.0", "下载失败: HTTP 404", 0);
    EXPECT_THAT(getUIHint(), HasSubstr("下载失败: HTTP 404"));
    // The 404 creates no package file.
    EXPECT_TRUE(entries(updateDir()).empty());
}

TEST_F(UpdateCheck, StalledBodyFailsAfterTheIdleLimit) {
    Reply pkg;
    pkg.body = packageBytes(1000000);
    // The server sends 100000 bytes and then stops sending without closing.
    pkg.stall_after = 100000;
    serve("/slow.exe", pkg);
    fs::create_directories(updateDir());
    // Owner-only write access is accepted, while RefusesAnUpdateFolderOthersCanWriteInto shows
    // 0777 refused.
    fs::permissions(updateDir(), fs::perms(0755));
    std::string path = updateDir() + "/Ferrolink-update-3.3.0.exe";
    // downloadWithProgress is called directly with a one-second idle limit, on its own thread so
    // the test can bound the wait.
    auto running = std::async(std::launch::async, [&] {
        return downloadWithProgress(https_->url("/slow.exe"), path, "3.3.0", std::chrono::seconds(1));
    });
    // Thirty seconds is far above the one-second limit; a hang fails here instead of blocking the
    // test.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the stalled download did not give up";
    Status st = running.get();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), "下载停滞：1 秒内未收到任何数据");
    // Like a lost connection, the begun file stays.
    EXPECT_EQ(fs::file_size(path), 100000u);
}

TEST_F(UpdateCheck, LostConnectionKeepsThePartialFile) {
    Reply pkg;
    pkg.body = packageBytes(2000000);
    pkg.stall_after = 600000;
    // The connection is reset at byte 600000 instead of stalling.
    pkg.reset_there = true;
    serve("/pkg.exe", pkg);
    publish("3.3.0", https_->url("/pkg.exe"));
    checkUpdateInternal(false);
    updateStatus s = getUpdateStatus();
    EXPECT_EQ(s.Stage, "failed");
    EXPECT_THAT(s.Message, HasSubstr("下载失败: "));
    // A reset is reported as a download failure of its own, not with the incomplete-length
    // message.
    EXPECT_THAT(s.Message, ::testing::Not(HasSubstr("下载不完整")));
    std::string path = updateDir() + "/Ferrolink-update-3.3.0.exe";
    ASSERT_TRUE(fs::exists(path));
    // The partial file stays, holding at most the bytes sent before the reset.
    EXPECT_LE(fs::file_size(path), 600000u);
}

TEST_F(UpdateCheck, VersionWithPathSeparatorsStaysInTheUpdateFolder) {
    serve("/pkg.exe", packageReply(600000));
    struct Case {
        const char* version;
        const char* file;
    };
    // Slashes and backslashes in the version become "_" in the file name, so "3.3.0/../../escape"
    // gives "Ferrolink-update-3.3.0_.._.._escape.exe" inside the update folder.
    const Case kCases[] = {
        {"3.3.0/../../escape", "Ferrolink-update-3.3.0_.._.._escape.exe"},
        {"3.3.1\\..\\..\\escape", "Ferrolink-update-3.3.1_.._.._escape.exe"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.version);
        // Cleared before each case so the folder holds only that case's file.
        removeTree(updateDir());
        publish(c.version, https_->url("/pkg.exe"));
        checkUpdateInternal(false);
        // The stage keeps the version exactly as published; only the file name is altered.
        expectStage("ready", c.version, std::string("v") + c.version + " 已下载，可以更新了", 100);
        EXPECT_EQ(entries(updateDir()), std::vector<std::string>{c.file});
        // Nothing landed in the temporary folder beside the update folder.
        EXPECT_EQ(entries(tmp_), std::vector<std::string>{"Ferrolink-update"});
    }
}

TEST_F(UpdateCheck, VersionDocumentFailures) {
    // A 500 status with a JSON body must still fail on the status.
    Reply server_error;
    server_error.status = 500;
    server_error.body = "{}";
    Reply not_json;
    not_json.body = "<html>maintenance</html>";
    Reply wrong_type;
    // A number where a version string is expected fails parsing like non-JSON does.
    wrong_type.body = R"({"version": 4})";
    struct Case {
        const char* name;
        std::optional<Reply> reply;
        bool untrusted;
        bool unreachable;
        const char* error;
    };
    // The two connection failures, untrusted certificate and closed port, share one message.
    const Case kCases[] = {
        {"status 500", server_error, false, false, "服务器返回 HTTP 500"},
        {"not JSON", not_json, false, false, "解析版本信息出错"},
        {"member of the wrong type", wrong_type, false, false, "解析版本信息出错"},
        {"certificate not trusted", std::nullopt, true, false, "无法连接服务器"},
        {"nothing listening", std::nullopt, false, true, "无法连接服务器"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a valid document, which the case's reply then replaces.
        publish("3.3.0", https_->url("/pkg.exe"));
        if (c.reply) serve("/version.json", *c.reply);
        // Without SSL_CERT_FILE the test CA is not trusted, so the TLS connection fails.
        if (c.untrusted) cert_env_.unset();
        if (c.unreachable) url_env_.set("https://localhost:1/version.json");

        setUIHint(kSentinel);
        setUpdateStage("", "", "", 0);
        checkUpdateInternal(true);  // quiet: nothing at all is reported
        EXPECT_EQ(getUIHint(), kSentinel);
        // A quiet failed check leaves the stage empty as well.
        expectStage("", "", "", 0);

        checkUpdateInternal(false);
        // The interactive check fails with an empty version, since no document was read.
        expectStage("failed", "", c.error, 0);
        EXPECT_THAT(getUIHint(), HasSubstr(std::string("检查更新失败: ") + c.error));

        // Restores the trust file and address for the next case.
        cert_env_.set(certs_.ca_file);
        url_env_.set(https_->url("/version.json"));
    }
    EXPECT_FALSE(packageRequested());
}

TEST_F(UpdateCheck, OnlyOneCheckRunsAtATime) {
    publish("3.2.0", "");
    {
        std::lock_guard<std::mutex> lk(mu_);
        // The version reply is held back 1.5 seconds so the first check is still running while the
        // next ones start.
        replies_["/version.json"].delay = std::chrono::milliseconds(1500);
    }
    std::thread first([] { checkUpdateInternal(false); });
    // Waits up to five seconds (500 times 10 ms) for the first check's request to arrive.
    for (int i = 0; i < 500 && https_->requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(https_->requests().size(), 1u);

    // A second interactive check returns at once with a busy hint and leaves the first check's
    // stage as it is.
    checkUpdateInternal(false);
    EXPECT_EQ(getUIHint(), "已在检查更新，请稍候…");
    expectStage("checking", "", "正在检查更新…", 0);
    setUIHint(kSentinel);
    // A quiet check during the busy time says nothing.
    checkUpdateInternal(true);
    EXPECT_EQ(getUIHint(), kSentinel);

    first.join();
    expectStage("latest", "3.2.0", "已是最新版本 v3.2.0", 100);
    // Neither refused check sent a request.
    EXPECT_EQ(https_->requests().size(), 1u);

    // Once the first check has ended, the next one runs.
    checkUpdateInternal(true);
    EXPECT_EQ(https_->requests().size(), 2u);
}

TEST_F(UpdateCheck, CheckUpdateRouteStartsAnInteractiveCheck) {
    auto wrong = request("GET", "/api/ui/check-update");
    ASSERT_TRUE(wrong.has_value());
    auto answer = jsonParse(wrong->body);
    ASSERT_TRUE(answer.has_value());
    // The default of true means a missing ok member fails this check.
    EXPECT_FALSE(jsonBool(*answer, "ok", true));
    EXPECT_EQ(jsonString(*answer, "error"), "method not allowed");

    publish("3.2.0", "");
    auto r = request("POST", "/api/ui/check-update");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, 200);
    // The route answers ok at once; the check itself finishes afterwards.
    EXPECT_EQ(r->body, R"({"ok":true})");
    // Polls up to ten seconds for the check started by the route to reach "latest".
    for (int i = 0; i < 1000 && getUpdateStatus().Stage != "latest"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    expectStage("latest", "3.2.0", "已是最新版本 v3.2.0", 100);
    EXPECT_THAT(getUIHint(), HasSubstr("当前已是最新版本 v3.2.0"));
}

TEST_F(UpdateCheck, RefusesAnUpdateFolderOthersCanWriteInto) {
    serve("/pkg.exe", packageReply(600000));
    fs::create_directories(updateDir());
    // With the folder writable by anyone, the download is refused before any package file is
    // written.
    fs::permissions(updateDir(), fs::perms(0777));
    publish("3.3.0", https_->url("/pkg.exe"));
    checkUpdateInternal(false);
    updateStatus s = getUpdateStatus();
    EXPECT_EQ(s.Stage, "failed");
    EXPECT_THAT(s.Message, HasSubstr("下载失败: 更新文件夹不可用"));
    EXPECT_TRUE(entries(updateDir()).empty());
}

}  // namespace
