// /api/files and the /api/wait-share long-poll against the real server.
#include "store/share_watch.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "core/text.h"
#include "send/pull_records.h"
#include "support/service_fixture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class ShareListing : public ServiceFixture {
protected:
    // The wait limit is cut to 1.5s so the test of a wait that runs out stays short, and TearDown
    // restores kShareWaitDefault so later tests get the normal limit.
    void SetUp() override {
        ServiceFixture::SetUp();
        setShareWaitLimit(std::chrono::milliseconds(1500));
    }
    void TearDown() override {
        setShareWaitLimit(kShareWaitDefault);
        ServiceFixture::TearDown();
    }
    // Sets both the access and the modification time to mtime, because listings and wait
    // signatures report the modification time.
    void put(const std::string& rel, const std::string& data, long long mtime) {
        std::string path = recv_dir_ + "/" + rel;
        writeFile(path, data);
        struct utimbuf t{static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
        ::utime(path.c_str(), &t);
    }
    Json getJson(const std::string& path) { return requestJson("GET", path); }
};

TEST_F(ShareListing, FilesAnswerShapes) {
    auto empty = get("/api/files");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->body, "{\"received\":[],\"topc\":[]}");
    EXPECT_EQ(empty->header("Content-Type"), "application/json; charset=utf-8");

    put("image/a.jpg", "jpg", 1700000002);
    put("text/n.txt", "hi <you>", 1700000001);
    put("ToPhone/s.zip", "zip", 1700000003);
    // Pull records are cleared before and after, so records from other tests neither leak in nor
    // linger.
    forgetPulls("s.zip");
    // With no alias set for this address, the pull is shown as a default device label, then " · ",
    // then the address.
    noteFilePull("s.zip", "192.168.1.23");
    // POST gets the same listing as GET.
    auto r = request("POST", "/api/files");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->body,
              "{\"received\":["
              "{\"name\":\"a.jpg\",\"size\":3,\"mtime\":1700000002,\"type\":\"image\"},"
              "{\"name\":\"n.txt\",\"size\":8,\"mtime\":1700000001,\"type\":\"text\",\"preview\":\"hi \\u003cyou\\u003e\"}],"
              "\"topc\":[{\"name\":\"s.zip\",\"size\":3,\"mtime\":1700000003,\"type\":\"file\","
              "\"pulled\":[\"鸿蒙手机 · 192.168.1.23\"]}]}");
    forgetPulls("s.zip");
}

TEST_F(ShareListing, WaitWithoutSinceAnswersAtOnce) {
    put("ToPhone/a.bin", "x", 1700000000);
    auto start = Clock::now();
    Json j = getJson("/api/wait-share");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(300));
    // The signature lists each shared file as "name#mtime;", and without since the answer comes at
    // once.
    EXPECT_EQ(jsonMarshal(j), "{\"ok\":true,\"sig\":\"a.bin#1700000000;\",\"topc\":["
                              "{\"name\":\"a.bin\",\"size\":1,\"mtime\":1700000000,\"type\":\"file\"}]}");
    // A stale signature answers at once too.
    start = Clock::now();
    // A since value that differs from the current signature answers at once with the current one.
    Json k = getJson("/api/wait-share?since=" + queryEscape("old#1;"));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(jsonString(k, "sig"), "a.bin#1700000000;");
}

TEST_F(ShareListing, WaitAnswersSoonAfterAChange) {
    put("ToPhone/a.bin", "x", 1700000000);
    std::string sig = "a.bin#1700000000;";
    auto waiting = std::async(std::launch::async, [&] {
        return getJson("/api/wait-share?since=" + queryEscape(sig));
    });
    // After 400ms the waiter must still be blocked, because the signature has not changed.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    auto changed = Clock::now();
    put("ToPhone/b.bin", "y", 1700000001);
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(900)), std::future_status::ready);
    EXPECT_LT(Clock::now() - changed, std::chrono::milliseconds(500));
    Json j = waiting.get();
    // Newer files come first, so b.bin (…001) precedes a.bin (…000).
    EXPECT_EQ(jsonString(j, "sig"), "b.bin#1700000001;a.bin#1700000000;");
    EXPECT_EQ(j["topc"].size(), 2u);
}

TEST_F(ShareListing, WaitEndsAtTheLimitWithTheSameSignature) {
    put("ToPhone/a.bin", "x", 1700000000);
    auto start = Clock::now();
    Json j = getJson("/api/wait-share?since=" + queryEscape("a.bin#1700000000;"));
    auto took = Clock::now() - start;
    // A matching signature holds the request for the whole 1.5s limit; the 1450–2200ms window
    // allows for timer slack.
    EXPECT_GE(took, std::chrono::milliseconds(1450));
    EXPECT_LT(took, std::chrono::milliseconds(2200));
    EXPECT_EQ(jsonString(j, "sig"), "a.bin#1700000000;");
    EXPECT_TRUE(jsonBool(j, "ok"));
    EXPECT_EQ(kShareWaitDefault, std::chrono::seconds(25));
}

TEST_F(ShareListing, ManyWaitersAllWakeOnOneChange) {
    put("ToPhone/a.bin", "x", 1700000000);
    std::vector<std::future<Json>> waiters;
    // Twenty waiters hold the same signature at the same time, and one change must release all of
    // them.
    for (int i = 0; i < 20; ++i)
        waiters.push_back(std::async(std::launch::async, [&] {
            return getJson("/api/wait-share?since=" + queryEscape("a.bin#1700000000;"));
        }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Only the mtime changes, which is enough because the mtime is part of the signature.
    put("ToPhone/a.bin", "x", 1700000009);  // touched: same name, new time
    for (auto& w : waiters) {
        ASSERT_EQ(w.wait_for(std::chrono::milliseconds(1000)), std::future_status::ready);
        EXPECT_EQ(jsonString(w.get(), "sig"), "a.bin#1700000009;");
    }
}

}  // namespace
