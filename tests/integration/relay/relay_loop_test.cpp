/*
 * Drives the background relay loop and its single steps (wanPresenceOnce, pollWanInboxOnce,
 * pushViaRelay) against the fixture's fake relay. Bonds are stored with upsertBond and read back
 * through listBonds, listWanDevices and the saved config. A loop cycle posts presence for the
 * stored bonds, then fetches the pending list and downloads each listed item into the receive
 * directory. A push streams a local file to the relay with the bond's headers. The tests check the
 * loop's order and pacing, how presence answers change stored names and online flags, how received
 * files are placed and named, and that tokens and device secrets never reach error texts, printed
 * output or device rows.
 */
#include "relay/relay_loop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "core/hint.h"
#include "core/host_identity.h"
#include "relay/identity.h"
#include "relay/relay_client.h"
#include "support/relay_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Builds one presence entry. Its bond_id is deliberately wrong, and the tests still match it to
// the right bond, which shows that peers are matched by device_id.
Json peer(const std::string& id, const std::string& name, const std::string& kind, bool online) {
    return {{"bond_id", "ignored"}, {"device_id", id}, {"name", name}, {"kind", kind}, {"online", online}};
}

class RelayLoopTest : public RelayFixture {
protected:
    // Every file under the receive directory, relative to it.
    std::vector<std::string> receivedFiles() const {
        // Sorted, so tests can index the files by position; each entry looks like "text/name.txt".
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(recv_dir_))
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), recv_dir_).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string writeItem(const std::string& bytes) {
        // Always the same path, so each call overwrites the previous item.
        std::string path = root_ + "/outgoing.bin";
        writeFile(path, bytes);
        return path;
    }
};

TEST_F(RelayLoopTest, WithoutBondsNothingIsSentUntilAPairingExists) {
    Stop stop;
    // With a 20ms pause and no bonds, 150ms would allow several cycles, yet the relay must see
    // none.
    std::thread loop([&] { relayLoop(stop, 20ms); });
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(relay_->calls().size(), 0u);
    EXPECT_TRUE(listWanDevices().empty());

    relay_->reply("/v1/presence", RelayReply::json({{"ok", true}, {"peers", Json::array()}}));
    relay_->reply("/v1/xfer/pending", RelayReply::json({{"items", Json::array()}}));
    // The loop keeps running and picks up the new bond on a later cycle without a restart.
    upsertBond({"b1", "t1", "p1", "Phone", ""});
    EXPECT_TRUE(relay_->waitForCalls("/v1/presence", 1, 2s));
    EXPECT_TRUE(relay_->waitForCalls("/v1/xfer/pending", 1, 2s));
    // Stop must be requested before join, otherwise the loop never returns.
    stop.request();
    loop.join();
}

TEST_F(RelayLoopTest, CyclesRunPresenceThenInboxAndNeverOverlap) {
    upsertBond({"b1", "t1", "p1", "Phone", ""});
    // The replies are delayed: presence by 120ms and pending by 60ms, while the loop pauses 30ms
    // between cycles.
    relay_->reply("/v1/presence", RelayReply::json({{"peers", Json::array()}}).after(120ms));
    relay_->reply("/v1/xfer/pending", RelayReply::json({{"items", Json::array()}}).after(60ms));
    Stop stop;
    std::thread loop([&] { relayLoop(stop, 30ms); });
    // Three pending calls imply at least three presence calls before them, hence the bound of at
    // least six calls below.
    ASSERT_TRUE(relay_->waitForCalls("/v1/xfer/pending", 3, 5s));
    stop.request();
    loop.join();

    auto calls = relay_->calls();
    ASSERT_GE(calls.size(), 6u);
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
        SCOPED_TRACE(i);
        // The calls alternate presence, pending, presence, and so on, which shows that one cycle
        // never overlaps the next.
        bool presence = i % 2 == 0;
        EXPECT_EQ(calls[i].path, presence ? "/v1/presence" : "/v1/xfer/pending");
        // The next request waits for this one's (delayed) answer, and a new
        // cycle also for the pause.
        auto gap = calls[i + 1].at - calls[i].at;
        // After a presence call the next request waits for its 120ms reply. After a pending call
        // it waits 60ms for the reply plus the 30ms pause, which gives 90ms.
        EXPECT_GE(gap, presence ? 120ms : 90ms);
    }
}

TEST_F(RelayLoopTest, PresenceReportsBondsAndRefreshesNamesAndFlags) {
    upsertBond({"b1", "t1", "p1", "Old name", "phone"});
    upsertBond({"b2", "t2", "p2", "Keeps", ""});
    upsertBond({"b3", "t3", "p3", "Same", "phone"});
    upsertBond({"b4", "t4", "p4", "Never reported", "desktop"});
    // The peers cover four cases: p1 with a new name and kind, p2 with an empty name, p3 with the
    // same name but a new kind and offline, and an unknown device. b4 is never reported.
    relay_->reply("/v1/presence",
                  RelayReply::json({{"ok", true},
                                    {"peers", Json::array({peer("p1", "New name", "desktop", true),
                                                           peer("p2", "", "desktop", true),
                                                           peer("p3", "Same", "desktop", false),
                                                           peer("stranger", "X", "phone", true)})}}));
    // A snapshot of p3's stored entry, compared after the update to show it was left untouched.
    std::string before_p3 = configJson()["wan_bonds"][2].dump();
    wanPresenceOnce();

    DeviceIdentity id = ensureDeviceIdentity();
    auto calls = relay_->callsTo("/v1/presence");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
    Json bonds = Json::array();
    for (int i = 1; i <= 4; ++i) {
        std::string n = std::to_string(i);
        bonds.push_back(jsonTable({{"bond_id", "b" + n}, {"token", "t" + n}}));
    }
    // The body sends the identity plus only bond_id and token for every bond, in stored order,
    // including b4; peer names and ids are not sent.
    EXPECT_EQ(calls[0].json(), Json(jsonTable({{"device_id", id.id}, {"device_secret", id.secret},
                                               {"name", computerName()}, {"kind", "desktop"}, {"bonds", bonds}})));

    auto stored = listBonds();
    // A stored peer is refreshed only when the reported name is non-empty and differs from the
    // stored one; then both the name and the kind are replaced. p1 changes, while p2 (empty name)
    // and p3 (same name) keep their old values.
    EXPECT_EQ(stored[0].PeerName, "New name");
    EXPECT_EQ(stored[0].PeerKind, "desktop");
    EXPECT_EQ(stored[1].PeerName, "Keeps");
    EXPECT_EQ(stored[1].PeerKind, "");
    EXPECT_EQ(configJson()["wan_bonds"][0]["peer_name"], "New name");
    // A new kind with the same name changes nothing.
    EXPECT_EQ(configJson()["wan_bonds"][2].dump(), before_p3);
    // The unknown device is not added as a bond.
    EXPECT_EQ(stored.size(), 4u);

    auto rows = listWanDevices();
    ASSERT_EQ(rows.size(), 4u);
    struct Want { const char* name; const char* kind; bool online; };
    // Online flags come from the answer, and b4, which was never reported, is offline. An empty
    // stored kind is shown as "phone", as for "Keeps".
    const Want kWant[] = {{"New name", "desktop", true}, {"Keeps", "phone", true},
                          {"Same", "phone", false}, {"Never reported", "desktop", false}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].Name, kWant[i].name);
        EXPECT_EQ(rows[i].Kind, kWant[i].kind);
        EXPECT_EQ(rows[i].Online, kWant[i].online);
        EXPECT_EQ(rows[i].IP, "wan:" + stored[i].PeerID);
        EXPECT_EQ(rows[i].Path, "wan");
        EXPECT_FALSE(rows[i].Self);
        EXPECT_EQ(rows[i].DeviceID, stored[i].PeerID);
        EXPECT_EQ(rows[i].BondID, stored[i].BondID);
    }
    // The fields appear in a fixed order. In the second view below, device_id and bond_id are left
    // out when they are empty.
    EXPECT_EQ(jsonMarshal(wanPeerViewJson(rows[0])),
              R"({"name":"New name","ip":"wan:p1","kind":"desktop","self":false,"path":"wan","online":true,)"
              R"("device_id":"p1","bond_id":"b1"})");
    EXPECT_EQ(jsonMarshal(wanPeerViewJson(wanPeerView{"", "wan:", "phone", false, "wan", false, "", ""})),
              R"({"name":"","ip":"wan:","kind":"phone","self":false,"path":"wan","online":false})");
}

TEST_F(RelayLoopTest, AFailedPresenceKeepsFlagsAndAPartialAnswerIsApplied) {
    upsertBond({"b1", "t1", "p1", "One", ""});
    upsertBond({"b2", "t2", "p2", "Two", ""});
    relay_->reply("/v1/presence", RelayReply::json({{"peers", Json::array({peer("p1", "", "", true),
                                                                            peer("p2", "", "", true)})}}));
    wanPresenceOnce();

    // A failed exchange changes no flag, so p1 stays online from the first answer.
    relay_->reply("/v1/presence", RelayReply::text(502, "bad gateway"));
    wanPresenceOnce();
    EXPECT_TRUE(listWanDevices()[0].Online);

    // The second peer's flag has the wrong type: the first is still applied.
    relay_->reply("/v1/presence", RelayReply::text(200, R"({"peers":[
        {"device_id":"p1","name":"Uno","online":false},{"device_id":"p2","online":"no"}]})"));
    // Entries are applied one by one: p1 goes offline and becomes "Uno" even though the p2 entry
    // cannot be read.
    wanPresenceOnce();
    auto rows = listWanDevices();
    EXPECT_FALSE(rows[0].Online);
    EXPECT_EQ(rows[0].Name, "Uno");
}

TEST_F(RelayLoopTest, ABondRemovedDuringTheExchangeStaysRemoved) {
    upsertBond({"b1", "t1", "p1", "One", ""});
    // The bond disappears after the request is sent but before the answer is applied, and the
    // answer must not bring it back, either in memory or in the config.
    relay_->on("/v1/presence", [](const RelayCall&) {
        removeBond("b1");  // the user unpairs while the answer is on its way
        return RelayReply::json({{"peers", Json::array({peer("p1", "Renamed", "phone", true)})}});
    });
    wanPresenceOnce();
    EXPECT_TRUE(listBonds().empty());
    EXPECT_EQ(configJson()["wan_bonds"].size(), 0u);
}

TEST_F(RelayLoopTest, InboxStoresEveryFetchableItemInsideTheReceiveDirectory) {
    upsertBond({"b1", "t1", "p1", "Phone", ""});
    // The length is given explicitly because the bytes contain NULs.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // The five items are: an id with a space and a slash and a name that climbs out with "../"; an
    // empty name and sender; an item the relay answers with 404; a name using backslashes; and an
    // extensionless name whose content is PNG bytes.
    relay_->reply("/v1/xfer/pending", RelayReply::json({{"items", Json::array({
        {{"id", "a b/1"}, {"name", "../evil/x.txt"}, {"from_name", "Phone A"}, {"size", 10}},
        {{"id", "2"}, {"name", ""}, {"from_name", ""}},
        {{"id", "3"}, {"name", "gone.txt"}},
        {{"id", "4"}, {"name", "..\\..\\up.txt"}, {"from_name", "P"}},
        {{"id", "5"}, {"name", "pic"}},
    })}}));
    relay_->on("/v1/xfer/get", [&](const RelayCall& c) {
        std::string id = c.query("id");
        if (id == "a b/1") return RelayReply::text(200, "hello text");
        if (id == "2") return RelayReply::text(200, std::string("\x01\x02 binary", 9));
        if (id == "4") return RelayReply::text(200, "up");
        if (id == "5") return RelayReply::text(200, png);
        return RelayReply::text(404, "no such item");
    });
    testing::internal::CaptureStdout();
    pollWanInboxOnce();
    std::string out = testing::internal::GetCapturedStdout();

    DeviceIdentity id = ensureDeviceIdentity();
    auto gets = relay_->callsTo("/v1/xfer/get");
    ASSERT_EQ(gets.size(), 5u);
    // The id is query-encoded: the space becomes "+" and the slash becomes "%2F".
    EXPECT_EQ(gets[0].raw_query, "id=a+b%2F1");
    for (const auto& g : gets) {
        EXPECT_EQ(g.method, "GET");
        EXPECT_EQ(g.header("X-Device-Id"), id.id);
        EXPECT_EQ(g.header("X-Device-Secret"), id.secret);
    }
    auto pending = relay_->callsTo("/v1/xfer/pending");
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].header("X-Device-Secret"), id.secret);

    auto files = receivedFiles();
    // The item that got a 404 is skipped while the others are still stored, which gives four
    // files.
    ASSERT_EQ(files.size(), 4u) << testing::PrintToString(files);
    // Every stored name gets a suffix of "_", eight digits, "_", six digits before its extension.
    const std::string stamp = R"(_\d{8}_\d{6})";
    // In sorted order: the empty name becomes "file" with ".bin" under file/, and the PNG content
    // goes under image/ with ".jpg". Slashes and backslashes are turned into "_", so
    // "../evil/x.txt" becomes ".._evil_x" under text/, and every file stays inside the receive
    // directory.
    EXPECT_TRUE(std::regex_match(files[0], std::regex("file/file" + stamp + R"(\.bin)"))) << files[0];
    EXPECT_TRUE(std::regex_match(files[1], std::regex("image/pic" + stamp + R"(\.jpg)"))) << files[1];
    EXPECT_TRUE(std::regex_match(files[2], std::regex(R"(text/\.\._\.\._up)" + stamp + R"(\.txt)"))) << files[2];
    EXPECT_TRUE(std::regex_match(files[3], std::regex(R"(text/\.\._evil_x)" + stamp + R"(\.txt)"))) << files[3];
    EXPECT_EQ(readFile(recv_dir_ + "/" + files[3]), "hello text");
    EXPECT_EQ(readFile(recv_dir_ + "/" + files[1]), png);

    // Announced with the sender, or "已配对设备" without one.
    EXPECT_NE(out.find("公网收到「.._evil_x_"), std::string::npos);
    EXPECT_NE(out.find("」来自 Phone A"), std::string::npos);
    // The pattern is anchored at both ends, so the hint holds exactly one announcement: the last
    // stored item, pic, with the fixed label used when from_name is empty.
    EXPECT_TRUE(std::regex_search(getUIHint(), std::regex("^公网收到「pic" + stamp + R"(\.jpg」来自 已配对设备$)")))
        << getUIHint();
    EXPECT_EQ(out.find(id.secret), std::string::npos);
}

TEST_F(RelayLoopTest, AnUnreadablePendingListEndsThePass) {
    upsertBond({"b1", "t1", "p1", "Phone", ""});
    // A 401 and a 200 with a non-JSON body both end the pass before any download is attempted.
    for (RelayReply r : {RelayReply::text(401, "who?"), RelayReply::text(200, "not json")}) {
        relay_->reply("/v1/xfer/pending", r);
        pollWanInboxOnce();
    }
    EXPECT_EQ(relay_->count("/v1/xfer/pending"), 2u);
    EXPECT_EQ(relay_->count("/v1/xfer/get"), 0u);
}

TEST_F(RelayLoopTest, PushStreamsTheFileWithTheBondsHeaders) {
    upsertBond({"b1", "tok-1", "p1", "Phone", ""});
    DeviceIdentity id = ensureDeviceIdentity();
    std::string bytes;
    // i * 7 wraps when cast to char, so the 300000 bytes cover many different byte values, and the
    // exact body comparison below catches any corruption.
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7));
    relay_->reply("/v1/xfer/put", RelayReply::text(200, "stored"));

    Status st = pushViaRelay("p1", "报告 final+1.pdf", writeItem(bytes));
    ASSERT_TRUE(st.has_value()) << st.error();
    auto puts = relay_->callsTo("/v1/xfer/put");
    ASSERT_EQ(puts.size(), 1u);
    const RelayCall& c = puts[0];
    EXPECT_EQ(c.method, "POST");
    EXPECT_EQ(c.body, bytes);
    EXPECT_EQ(c.header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(c.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(c.header("X-Device-Id"), id.id);
    EXPECT_EQ(c.header("X-Device-Secret"), id.secret);
    EXPECT_EQ(c.header("X-Bond-Id"), "b1");
    EXPECT_EQ(c.header("X-Bond-Token"), "tok-1");
    EXPECT_EQ(c.header("X-To-Device"), "p1");
    // The filename, with its non-ASCII characters, space and "+", is sent unchanged in the header.
    EXPECT_EQ(c.header("X-Filename"), "报告 final+1.pdf");
}

TEST_F(RelayLoopTest, PushErrorsAreShownWithoutSecrets) {
    upsertBond({"b1", "tok-SECRET", "p1", "Phone", ""});
    DeviceIdentity id = ensureDeviceIdentity();
    std::string item = writeItem("data");

    // No bond: refused without asking the relay.
    Status none = pushViaRelay("p2", "a.txt", item);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "未配对");
    EXPECT_EQ(relay_->calls().size(), 0u);

    relay_->reply("/v1/xfer/put", RelayReply::text(507, "  quota exceeded \r\n"));
    Status full = pushViaRelay("p1", "a.txt", item);
    ASSERT_FALSE(full.has_value());
    // The answer body is trimmed and put after the push failure prefix.
    EXPECT_EQ(full.error(), "中继发送失败: quota exceeded");

    relay_->on("/v1/xfer/put", [](const RelayCall& c) {
        return RelayReply::text(403, "bad " + c.header("X-Bond-Token") + " / " + c.header("X-Device-Secret"));
    });
    Status echoed = pushViaRelay("p1", "a.txt", item);
    ASSERT_FALSE(echoed.has_value());
    // Both echoed values are masked with "***".
    EXPECT_EQ(echoed.error(), "中继发送失败: bad *** / ***");

    Status missing = pushViaRelay("p1", "a.txt", root_ + "/no-such-file");
    EXPECT_FALSE(missing.has_value());

    Status broken_name = pushViaRelay("p1", "a\r\nX-Evil: 1", item);
    EXPECT_FALSE(broken_name.has_value());
    // Only the 507 push and the echoed push reached the relay; the missing file and the CR LF name
    // were refused locally.
    EXPECT_EQ(relay_->count("/v1/xfer/put"), 2u);

    // Port 1 on loopback, where nothing is expected to listen, so the push gets a transport error.
    setRelayURL("http://127.0.0.1:1");
    Status down = pushViaRelay("p1", "a.txt", item);
    ASSERT_FALSE(down.has_value());
    for (const Status* st : {&full, &echoed, &missing, &down}) {
        EXPECT_EQ(st->error().find("tok-SECRET"), std::string::npos);
        EXPECT_EQ(st->error().find(id.secret), std::string::npos);
    }
}

TEST_F(RelayLoopTest, ASilentRelayEndsAPushAfterTheTimeOut) {
    setRelayTimeoutForTest(500ms);
    upsertBond({"b1", "t1", "p1", "Phone", ""});
    // The 500ms limit is set against a reply delayed by 5s; the 4s bound below proves the push
    // gave up early.
    relay_->reply("/v1/xfer/put", RelayReply::empty(200).after(5s));
    auto start = std::chrono::steady_clock::now();
    Status st = pushViaRelay("p1", "a.txt", writeItem("x"));
    EXPECT_FALSE(st.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(RelayLoopTest, DeviceRowsCarryNoSecrets) {
    upsertBond({"b1", "TOKEN-XYZ", "p1", "Phone", ""});
    DeviceIdentity id = ensureDeviceIdentity();
    std::string text;
    // Serializes every device row, so a token or secret in any field would show up in the text.
    for (const auto& r : listWanDevices()) text += jsonMarshal(wanPeerViewJson(r));
    EXPECT_EQ(text.find("TOKEN-XYZ"), std::string::npos);
    EXPECT_EQ(text.find(id.secret), std::string::npos);
}

}  // namespace
