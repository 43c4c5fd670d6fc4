/*
 * These tests cover pairing this desktop through a fake relay whose replies are canned or scripted
 * per path and whose calls are recorded for inspection. The tests drive the service both through
 * its HTTP routes (pair-start, pair-join, unpair, pair-qr, qr) and through startPairHost,
 * joinPairCode and pairStatusSnapshot. Opening a host code starts a background poller that asks
 * /v1/pair/status until a paired answer arrives. Then the bond is stored both in the bond list and
 * in config's wan_bonds, and the UI hint is set. Because the poller runs on its own thread, the
 * checks wait with eventually or sleep briefly so that in-flight polls land before calls are
 * counted.
 */
#include "relay/pairing.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/hint.h"
#include "core/host_identity.h"
#include "core/text.h"
#include "relay/identity.h"
#include "support/png_probe.h"
#include "support/relay_fixture.h"

namespace {

using namespace std::chrono_literals;

// This is a successful create reply. expires_in may be negative to stand for a code that has
// already expired.
Json createOk(const std::string& code, int64_t expires_in = 300) {
    return {{"ok", true}, {"code", code}, {"expires_in", expires_in}};
}

// This is a status or join reply that completes pairing. It carries the bond id, the token and the
// peer's device id, name and kind.
Json pairedAnswer(const std::string& bond, const std::string& token, const std::string& peer,
                  const std::string& name, const std::string& kind = "phone") {
    return {{"ok", true}, {"paired", true}, {"bond_id", bond}, {"token", token},
            {"peer", {{"device_id", peer}, {"name", name}, {"kind", kind}}}};
}

// Answers compared as tables: member order aside.
nlohmann::json table(const Json& j) { return nlohmann::json::parse(j.dump()); }

class PairingTest : public RelayFixture {
protected:
    // On a transport failure or a non-JSON body, this returns an empty Json, so later comparisons
    // fail without crashing. Status 200 is expected even for refusals, because these routes report
    // errors inside the JSON.
    Json postJSON(const std::string& path, const std::string& body = {}) {
        auto res = request("POST", path, body);
        EXPECT_TRUE(res.has_value());
        if (!res) return Json();
        EXPECT_EQ(res->status, 200);
        return jsonParse(res->body).value_or(Json());
    }
    // Counting polls per code tells an old poller's questions apart from a new one's.
    size_t statusCallsFor(const std::string& code) {
        size_t n = 0;
        for (const auto& c : relay_->callsTo("/v1/pair/status")) n += c.query("code") == code;
        return n;
    }
};

TEST_F(PairingTest, HostOpensACodeShowsItAndStoresTheBondOnceUsed) {
    relay_->reply("/v1/pair/create", RelayReply::json(createOk("482913")));
    std::atomic<int> asked{0};
    // The first two polls say not paired and the third says paired, so the poller must keep
    // asking. The counter is atomic because the fake relay calls this handler from another thread.
    relay_->on("/v1/pair/status", [&](const RelayCall&) {
        if (++asked < 3) return RelayReply::json({{"ok", true}, {"paired", false}});
        return RelayReply::json(pairedAnswer("bond-1", "tok-1", "peer-1", "小米手机"));
    });
    testing::internal::CaptureStdout();

    Json started = postJSON("/api/ui/pair-start");
    std::string link = "ferrolink://pair?c=482913&r=" + queryEscape(relay_->base());
    EXPECT_EQ(started, Json(jsonTable({{"ok", true}, {"code", "482913"}, {"expires_in", 300},
                                       {"qr", link}, {"relay", relay_->base()}})));
    EXPECT_NE(link.find("http%3A%2F%2F127.0.0.1%3A"), std::string::npos);

    // The create request announces this desktop with its identity.
    DeviceIdentity id = ensureDeviceIdentity();
    auto creates = relay_->callsTo("/v1/pair/create");
    EXPECT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates.empty() ? Json() : creates[0].json(),
              Json(jsonTable({{"kind", "desktop"}, {"device_id", id.id},
                              {"device_secret", id.secret}, {"name", computerName()}})));

    // While open, the state shows the code's link.
    Json snap = pairStatusSnapshot();
    // If the poller has already finished, the code is cleared. Otherwise, a remaining time of 298
    // to 300 allows up to two seconds since create reported 300.
    if (snap["code"] != "") {  // the poller may already have seen it used
        EXPECT_EQ(snap["qr"], link);
        EXPECT_GE(snap["expires_in"].get<int64_t>(), 298);
        EXPECT_LE(snap["expires_in"].get<int64_t>(), 300);
    }

    // The bond and the hint can appear at different moments, so each is awaited separately.
    bool paired = eventually([&] { return listBonds().size() == 1; }) &&
                  eventually([] { return getUIHint() == "配对成功 · 小米手机"; });
    // Capture is ended before the ASSERT, so a failure that returns early does not leave stdout
    // captured.
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(paired) << getUIHint();
    // The hint of the pairing, then the notification's.
    EXPECT_NE(out.find("已配对：小米手机"), std::string::npos);
    auto bonds = listBonds();
    EXPECT_EQ(bonds[0].BondID, "bond-1");
    EXPECT_EQ(bonds[0].Token, "tok-1");
    EXPECT_EQ(bonds[0].PeerID, "peer-1");
    EXPECT_EQ(bonds[0].PeerName, "小米手机");
    EXPECT_EQ(bonds[0].PeerKind, "phone");
    EXPECT_EQ(configJson()["wan_bonds"][0]["token"], "tok-1");

    // Status requests: identity headers, the code in the query, no body.
    auto polls = relay_->callsTo("/v1/pair/status");
    // There must be at least three polls, since only the third one reports paired.
    ASSERT_GE(polls.size(), 3u);
    EXPECT_EQ(polls[0].method, "GET");
    EXPECT_EQ(polls[0].raw_query, "code=482913");
    EXPECT_EQ(polls[0].header("X-Device-Id"), id.id);
    EXPECT_EQ(polls[0].header("X-Device-Secret"), id.secret);

    // Once paired, the snapshot clears the code, the link and the time, and lists the bond without
    // its token.
    snap = pairStatusSnapshot();
    EXPECT_EQ(snap["code"], "");
    EXPECT_EQ(snap["qr"], "");
    EXPECT_EQ(snap["expires_in"], 0);
    EXPECT_EQ(snap["bonds"], Json::array({jsonTable({{"bond_id", "bond-1"}, {"peer_id", "peer-1"},
                                                      {"peer_name", "小米手机"}, {"peer_kind", "phone"}})}));
    // The poller ended: no more questions.
    size_t n = relay_->count("/v1/pair/status");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(relay_->count("/v1/pair/status"), n);
}

// The second create returns "BBBB". The old poller must stop asking about "AAAA", and the snapshot
// must switch to the new code.
TEST_F(PairingTest, ASecondStartReplacesTheFirstCodeAndItsPoller) {
    std::atomic<int> made{0};
    relay_->on("/v1/pair/create", [&](const RelayCall&) {
        return RelayReply::json(createOk(++made == 1 ? "AAAA" : "BBBB"));
    });
    relay_->reply("/v1/pair/status", RelayReply::json({{"paired", false}}));

    ASSERT_TRUE(startPairHost().has_value());
    ASSERT_TRUE(eventually([&] { return statusCallsFor("AAAA") >= 2; }));
    auto second = startPairHost();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->code, "BBBB");

    // A poll already sent for "AAAA" may still be recorded, so the count is taken only after this
    // pause.
    std::this_thread::sleep_for(100ms);  // an in-flight question may still land
    size_t old_calls = statusCallsFor("AAAA");
    ASSERT_TRUE(eventually([&] { return statusCallsFor("BBBB") >= 5; }));
    EXPECT_EQ(statusCallsFor("AAAA"), old_calls);
    EXPECT_EQ(pairStatusSnapshot()["code"], "BBBB");
}

TEST_F(PairingTest, AReplacedPollerThatSeesItsCodeUsedLeavesTheNewCodeOpen) {
    std::atomic<int> made{0};
    relay_->on("/v1/pair/create", [&](const RelayCall&) {
        return RelayReply::json(createOk(++made == 1 ? "OLD1" : "NEW2"));
    });
    std::atomic<bool> release{false};
    // The status call for "OLD1" is held in the relay until release is set (or 1500 ms pass), so
    // its paired answer arrives after the second start has replaced that code.
    relay_->on("/v1/pair/status", [&](const RelayCall& c) {
        if (c.query("code") == "OLD1") {
            eventually([&] { return release.load(); }, 1500ms);
            return RelayReply::json(pairedAnswer("b-old", "t-old", "p-old", "Old"));
        }
        return RelayReply::json({{"paired", false}});
    });

    ASSERT_TRUE(startPairHost().has_value());
    // Waiting for exactly one "OLD1" poll means that poll is in flight before the second start.
    ASSERT_TRUE(eventually([&] { return statusCallsFor("OLD1") == 1; }));
    ASSERT_TRUE(startPairHost().has_value());
    release = true;

    // The old code was really used: its bond is kept, and the new code stays.
    ASSERT_TRUE(eventually([&] { return listBonds().size() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pairStatusSnapshot()["code"], "NEW2");
    EXPECT_GE(statusCallsFor("NEW2"), 1u);
}

TEST_F(PairingTest, ARefusedOrFailedCreateLeavesTheStateAlone) {
    relay_->reply("/v1/pair/create", RelayReply::json(createOk("KEEP")));
    relay_->reply("/v1/pair/status", RelayReply::json({{"paired", false}}));
    ASSERT_TRUE(startPairHost().has_value());

    struct Case { const char* name; RelayReply reply; const char* want; };
    const Case kCases[] = {
        {"ok without code", RelayReply::json({{"ok", true}, {"code", ""}, {"error", "busy"}}), "busy"},
        {"not ok", RelayReply::json({{"ok", false}, {"error", "too many codes"}}), "too many codes"},
        {"not ok, no reason", RelayReply::json({{"ok", false}}), ""},
        {"error status", RelayReply::text(500, "relay down\n"), "relay /v1/pair/create: relay down"},
        {"not JSON", RelayReply::text(200, "hello"), nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        relay_->reply("/v1/pair/create", c.reply);
        Json ans = postJSON("/api/ui/pair-start");
        EXPECT_EQ(ans["ok"], false);
        ASSERT_TRUE(ans.contains("error"));
        if (c.want) {
            EXPECT_EQ(ans["error"], c.want);
        }
        // A failed create changes nothing: the snapshot still shows "KEEP".
        EXPECT_EQ(pairStatusSnapshot()["code"], "KEEP");
    }
    // Only the first code's poller asks.
    for (const auto& call : relay_->callsTo("/v1/pair/status")) EXPECT_EQ(call.query("code"), "KEEP");
}

TEST_F(PairingTest, AnExpiredCodeIsStillShownWithZeroSeconds) {
    relay_->reply("/v1/pair/create", RelayReply::json(createOk("OLD9", -5)));
    relay_->reply("/v1/pair/status", RelayReply::json({{"paired", false}}));
    auto started = startPairHost();
    ASSERT_TRUE(started.has_value());
    // The relay's -5 is passed through unchanged, while the snapshot clamps the remaining seconds
    // to 0 and still shows the code and its link.
    EXPECT_EQ(started->expires_in, -5);
    Json snap = pairStatusSnapshot();
    EXPECT_EQ(snap["code"], "OLD9");
    EXPECT_EQ(snap["expires_in"], 0);
    EXPECT_NE(snap["qr"], "");
}

TEST_F(PairingTest, ACodeWithABlankIsAskedWithAPlus) {
    relay_->reply("/v1/pair/create", RelayReply::json(createOk("AB 12&x")));
    relay_->reply("/v1/pair/status", RelayReply::json({{"paired", false}}));
    auto started = startPairHost();
    ASSERT_TRUE(started.has_value());
    // The link carries the code as it is.
    EXPECT_TRUE(started->link.starts_with("ferrolink://pair?c=AB 12&x&r="));
    ASSERT_TRUE(relay_->waitForCalls("/v1/pair/status", 1));
    // The status query form-encodes the code: the blank becomes "+" and "&" becomes "%26", giving
    // "code=AB+12%26x".
    EXPECT_EQ(relay_->callsTo("/v1/pair/status")[0].raw_query, "code=AB+12%26x");
}

TEST_F(PairingTest, JoinTrimsAndLimitsTheCodeBeforeAsking) {
    relay_->on("/v1/pair/join", [](const RelayCall& c) {
        std::string code = jsonString(c.json(), "code");
        // The reply is built from the code that was sent, so the bond lookup by "p-" plus the code
        // and the hint both show which code reached the relay.
        return RelayReply::json(pairedAnswer("b-" + code, "t", "p-" + code, "Host " + code, "desktop"));
    });
    struct Case { const char* name; std::string typed; const char* sent; };
    // Surrounding spaces, tabs and newlines are trimmed first. Three characters are too short.
    // Sixteen bytes pass and seventeen fail, and six Chinese characters (18 bytes in UTF-8) fail
    // while four (12 bytes) pass, so the upper bound counts bytes.
    const Case kCases[] = {
        {"blanks around", "  4821 \t\n", "4821"},
        {"three", "482", nullptr},
        {"three in blanks", "   482   ", nullptr},
        {"seventeen bytes", std::string(17, '7'), nullptr},
        {"sixteen bytes", std::string(16, '6'), "6666666666666666"},
        {"four Chinese characters", "配对短码", "配对短码"},
        {"six Chinese characters (18 bytes)", "青禾飞递配对", nullptr},
        {"empty", "", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Calls are cleared per case, so the zero-call check applies to the rejected code alone.
        relay_->clearCalls();
        Json body = {{"code", c.typed}};
        Json ans = postJSON("/api/ui/pair-join", body.dump());
        if (!c.sent) {
            // A rejected code gets this fixed message, and the relay is never asked.
            EXPECT_EQ(table(ans), table(jsonTable({{"ok", false}, {"error", "请输入配对短码"}})));
            EXPECT_EQ(relay_->calls().size(), 0u);
            continue;
        }
        EXPECT_EQ(ans, Json(jsonTable({{"ok", true}})));
        auto calls = relay_->callsTo("/v1/pair/join");
        ASSERT_EQ(calls.size(), 1u);
        DeviceIdentity id = ensureDeviceIdentity();
        EXPECT_EQ(calls[0].json(), Json(jsonTable({{"kind", "desktop"}, {"code", c.sent}, {"device_id", id.id},
                                                   {"device_secret", id.secret}, {"name", computerName()}})));
        auto bond = bondByPeerID(std::string("p-") + c.sent);
        ASSERT_TRUE(bond.has_value());
        EXPECT_EQ(bond->PeerKind, "desktop");
        EXPECT_EQ(getUIHint(), std::string("配对成功 · Host ") + c.sent);
    }
}

TEST_F(PairingTest, JoinRefusalsAreShownAsTheRelayGaveThem) {
    struct Case { const char* name; RelayReply reply; const char* want; };
    const Case kCases[] = {
        {"reason", RelayReply::json({{"ok", false}, {"error", "code expired"}}), "code expired"},
        {"no reason", RelayReply::json({{"ok", false}}), "配对失败"},
        {"ok without bond", RelayReply::json({{"ok", true}, {"bond_id", ""}}), "配对失败"},
        {"ok without bond, with reason", RelayReply::json({{"ok", true}, {"error", "odd"}}), "odd"},
        {"error status", RelayReply::text(429, " slow down \n"), "relay /v1/pair/join: slow down"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        relay_->reply("/v1/pair/join", c.reply);
        Status st = joinPairCode("1234");
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error(), c.want);
    }
    // No refusal may leave a bond behind.
    EXPECT_TRUE(listBonds().empty());
}

TEST_F(PairingTest, JoiningLeavesAnOpenCodeOpen) {
    relay_->reply("/v1/pair/create", RelayReply::json(createOk("HOST")));
    relay_->reply("/v1/pair/status", RelayReply::json({{"paired", false}}));
    relay_->reply("/v1/pair/join", RelayReply::json(pairedAnswer("b", "t", "p", "Other")));
    ASSERT_TRUE(startPairHost().has_value());
    ASSERT_TRUE(joinPairCode("9999").has_value());
    // Joining another host's code does not close this desktop's own open code.
    EXPECT_EQ(pairStatusSnapshot()["code"], "HOST");
}

TEST_F(PairingTest, RelayRoutesWantPost) {
    // A GET on these routes still answers 200, with a JSON error, and no request reaches the
    // relay.
    for (const char* path : {"/api/ui/pair-start", "/api/ui/pair-join", "/api/ui/unpair"}) {
        SCOPED_TRACE(path);
        auto res = get(path);
        ASSERT_TRUE(res.has_value());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(table(jsonParse(res->body).value_or(Json())),
                  table(jsonTable({{"ok", false}, {"error", "method not allowed"}})));
    }
    EXPECT_EQ(relay_->calls().size(), 0u);
}

TEST_F(PairingTest, UnpairTellsTheRelayAndRemovesTheBondWhateverItSays) {
    upsertBond({"b1", "tok-1", "p1", "One", ""});
    upsertBond({"b2", "tok-2", "p2", "Two", ""});
    DeviceIdentity id = ensureDeviceIdentity();

    struct Case { const char* name; std::string bond; RelayReply reply; const char* token; size_t left; };
    // The cases run in order and share state: b2 is removed even though the relay fails, leaving
    // 1. The unknown "zz" is sent with an empty token and changes nothing, leaving 1. Then b1 is
    // removed, leaving 0.
    const Case kCases[] = {
        {"relay fails", "b2", RelayReply::text(500, "boom"), "tok-2", 1},
        {"unknown bond", "zz", RelayReply::empty(204), "", 1},
        {"relay agrees", "b1", RelayReply::empty(204), "tok-1", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        relay_->clearCalls();
        relay_->reply("/v1/unpair", c.reply);
        // The body key is spelled "Bond_ID", and the relay still receives that value as bond_id.
        Json ans = postJSON("/api/ui/unpair", Json({{"Bond_ID", c.bond}}).dump());
        EXPECT_EQ(ans, Json(jsonTable({{"ok", true}})));
        auto calls = relay_->callsTo("/v1/unpair");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].json(), Json(jsonTable({{"device_id", id.id}, {"device_secret", id.secret},
                                                   {"bond_id", c.bond}, {"token", c.token}})));
        EXPECT_EQ(listBonds().size(), c.left);
        EXPECT_EQ(configJson()["wan_bonds"].size(), c.left);
    }
}

TEST_F(PairingTest, PairQrDrawsTheGivenTextOrTheOpenLink) {
    // With no "t" and no open code, the route answers 404 "no pair".
    auto none = get("/api/ui/pair-qr");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->status, 404);
    EXPECT_EQ(none->body, "no pair\n");

    // A given "t" is drawn as a 256 by 256 PNG, and the extra "_" parameter is ignored. The
    // decoded text is checked only when zbarimg is installed.
    auto given = get("/api/ui/pair-qr?t=" + queryEscape("任意 text&more") + "&_=123");
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->status, 200);
    EXPECT_EQ(given->header("Content-Type"), "image/png");
    EXPECT_EQ(given->header("Cache-Control"), "no-cache");
    auto img = decodePNG(given->body);
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, 256);
    EXPECT_EQ(img->height, 256);
    if (haveZbarimg()) {
        EXPECT_EQ(zbarDecode(given->body), "任意 text&more");
    }

    // A 3000-character text cannot be drawn and answers 500 "qr failed".
    auto too_long = get("/api/ui/pair-qr?t=" + std::string(3000, 'x'));
    ASSERT_TRUE(too_long.has_value());
    EXPECT_EQ(too_long->status, 500);
    EXPECT_EQ(too_long->body, "qr failed\n");

    relay_->reply("/v1/pair/create", RelayReply::json(createOk("7777")));
    relay_->reply("/v1/pair/status", RelayReply::json({{"paired", false}}));
    auto started = startPairHost();
    ASSERT_TRUE(started.has_value());
    // Once a code is open, the route without "t" draws that code's link.
    auto open = get("/api/ui/pair-qr");
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->status, 200);
    if (haveZbarimg()) {
        EXPECT_EQ(zbarDecode(open->body), started->link);
    }
}

TEST_F(PairingTest, LanQrIsTheAddressWhateverTheQuerySays) {
    // This route ignores "t" and always encodes the address from localURL().
    auto res = get("/api/ui/qr?t=" + queryEscape("http://elsewhere"));
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->header("Content-Type"), "image/png");
    EXPECT_EQ(res->header("Cache-Control"), "no-cache");
    EXPECT_EQ(res->header("Access-Control-Allow-Origin"), "*");
    if (haveZbarimg()) {
        EXPECT_EQ(zbarDecode(res->body), localURL());
    }
}

TEST_F(PairingTest, SnapshotListsBondsWithoutSecrets) {
    Json empty = pairStatusSnapshot();
    // No bonds are listed as an empty JSON array. The snapshot also reports the relay base.
    EXPECT_EQ(jsonMarshal(empty["bonds"]), "[]");
    EXPECT_EQ(empty["relay"], relay_->base());

    upsertBond({"b1", "TOKEN-SECRET-1", "p1", "", ""});
    DeviceIdentity id = ensureDeviceIdentity();
    relay_->reply("/v1/pair/create", RelayReply::json(createOk("5555")));
    relay_->reply("/v1/pair/status", RelayReply::json({{"paired", false}}));
    auto started = postJSON("/api/ui/pair-start");
    // Neither the snapshot, the pair-start answer nor the hint may contain the bond token, the
    // device secret or even the word "token".
    std::string text = jsonMarshal(pairStatusSnapshot()) + started.dump() + getUIHint();
    EXPECT_EQ(text.find("TOKEN-SECRET-1"), std::string::npos);
    EXPECT_EQ(text.find(id.secret), std::string::npos);
    EXPECT_EQ(text.find("token"), std::string::npos);
}

}  // namespace
