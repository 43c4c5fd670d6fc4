/*
 * Exercises the relay request helpers (wanPOST, wanGET, relayDo) against the fixture's fake relay.
 * The fake relay records every call it receives and answers with replies registered per path,
 * either fixed or computed by a handler. Each test registers its replies, makes one or more calls,
 * then checks the recorded requests and the returned Status, whose error text is what callers pass
 * on. The tests cover body and header shape, trimming and masking of error texts, timeouts, an
 * unreachable relay, base URLs with a path prefix, and the refusal of unsafe headers.
 */
#include "relay/relay_client.h"

#include <gtest/gtest.h>

#include "relay/identity.h"
#include "support/relay_fixture.h"

namespace {

using namespace std::chrono_literals;

class RelayClientTest : public RelayFixture {};

TEST_F(RelayClientTest, PostSendsSortedJsonWithoutIdentityHeaders) {
    relay_->reply("/v1/pair/create", RelayReply::json({{"ok", true}, {"code", "C1"}, {"expires_in", 5}}));
    pairCreateAnswer ans;
    Json body = jsonTable({{"name", "PC"}, {"kind", "desktop"}, {"device_id", "d"}, {"device_secret", "s"}});
    // into(ans) decodes the JSON answer into ans, so "expires_in": 5 ends up in ExpiresIn;
    // has_value() means the whole exchange, decode included, succeeded.
    ASSERT_TRUE(wanPOST("/v1/pair/create", body, into(ans)).has_value());
    EXPECT_EQ(ans.Code, "C1");
    EXPECT_EQ(ans.ExpiresIn, 5);

    auto calls = relay_->callsTo("/v1/pair/create");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
    // A POST carries the identity inside its JSON body, so neither identity header may be sent.
    EXPECT_FALSE(calls[0].headers.has("X-Device-Id"));
    EXPECT_FALSE(calls[0].headers.has("X-Device-Secret"));
    // The keys are serialized in sorted order (device_id, device_secret, kind, name), not in the
    // order given to jsonTable, which is what makes this byte-exact comparison stable.
    EXPECT_EQ(calls[0].body, R"({"device_id":"d","device_secret":"s","kind":"desktop","name":"PC"})");
}

TEST_F(RelayClientTest, GetSendsIdentityHeadersAndNoBody) {
    relay_->reply("/v1/xfer/pending", RelayReply::json({{"items", Json::array()}}));
    pendingAnswer ans;
    // A GET has no body, so the identity travels in the X-Device-Id and X-Device-Secret headers
    // instead.
    ASSERT_TRUE(wanGET("/v1/xfer/pending", "dev", "sec", into(ans)).has_value());
    auto calls = relay_->callsTo("/v1/xfer/pending");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "GET");
    EXPECT_EQ(calls[0].header("X-Device-Id"), "dev");
    EXPECT_EQ(calls[0].header("X-Device-Secret"), "sec");
    EXPECT_EQ(calls[0].body, "");
}

TEST_F(RelayClientTest, ErrorTextsCarryThePathAndTheTrimmedBody) {
    // post chooses wanPOST or wanGET; decode false passes an empty AnswerDecoder, so the answer
    // body is never parsed.
    struct Case {
        const char* name;
        RelayReply reply;
        bool post;
        bool decode;
        const char* want;  // "" = no error; "*" = some error
    };
    // Any non-2xx status, 302 included, becomes an error made of the prefix and the body with
    // surrounding blanks trimmed, so "  \t busy  \r\n" gives "busy". POST errors name the path,
    // while GET errors use "relay get". An empty 204 fails only when a decoder has to read it, and
    // "{}" decodes cleanly.
    const Case kCases[] = {
        {"post 404", RelayReply::text(404, "not found\n"), true, true, "relay /v1/presence: not found"},
        {"post 500 blanks", RelayReply::text(503, "  \t busy  \r\n"), true, true, "relay /v1/presence: busy"},
        {"post 302", RelayReply::text(302, "moved"), true, true, "relay /v1/presence: moved"},
        {"get 401", RelayReply::text(401, "\n bad secret \n"), false, true, "relay get: bad secret"},
        {"post 204 read", RelayReply::empty(204), true, true, "*"},
        {"post 204 unread", RelayReply::empty(204), true, false, ""},
        {"post non-JSON", RelayReply::text(200, "<html>oops</html>"), true, true, "*"},
        {"get non-JSON", RelayReply::text(200, "oops"), false, true, "*"},
        {"post {}", RelayReply::json(Json::object()), true, true, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the reply for the same path, so no earlier case affects the next one.
        relay_->reply("/v1/presence", c.reply);
        presenceAnswer ans;
        Status st = c.post ? wanPOST("/v1/presence", jsonTable({}), c.decode ? into(ans) : AnswerDecoder())
                           : wanGET("/v1/presence", "d", "0123456789abcdef", into(ans));
        if (std::string(c.want).empty()) {
            EXPECT_TRUE(st.has_value()) << st.error();
        } else {
            ASSERT_FALSE(st.has_value());
            if (std::string(c.want) != "*") {
                EXPECT_EQ(st.error(), c.want);
            }
        }
    }
}

// The relay echoes the request back, so a leak would show up in each error. Secret values are
// replaced by "***" in the body of an error answer and in an echoed header.
TEST_F(RelayClientTest, ErrorTextsNeverCarryTheSecrets) {
    // A relay that echoes what it got, in an error and in an unreadable answer.
    relay_->on("/v1/unpair", [](const RelayCall& c) { return RelayReply::text(400, "bad: " + c.body); });
    // A 200 answer whose body is not JSON still fails in the decoder; the check below only
    // requires that its error text contains no secret.
    relay_->on("/v1/pair/join", [](const RelayCall& c) { return RelayReply::text(200, "?" + c.body); });
    relay_->on("/v1/xfer/pending", [](const RelayCall& c) {
        return RelayReply::text(403, "who is " + c.header("X-Device-Secret"));
    });
    Json body = jsonTable({{"device_id", "d"}, {"device_secret", "SECRET-1"}, {"bond_id", "b"}, {"token", "TOKEN-1"}});
    Status a = wanPOST("/v1/unpair", body);
    pairJoinAnswer j;
    Status b = wanPOST("/v1/pair/join", body, into(j));
    pendingAnswer p;
    Status c = wanGET("/v1/xfer/pending", "d", "SECRET-2", into(p));
    for (const Status* st : {&a, &b, &c}) {
        ASSERT_FALSE(st->has_value());
        EXPECT_EQ(st->error().find("SECRET"), std::string::npos) << st->error();
        EXPECT_EQ(st->error().find("TOKEN"), std::string::npos) << st->error();
    }
    // Only device_secret and token are masked. The other fields and the sorted key order survive,
    // so the echoed body stays readable.
    EXPECT_EQ(a.error(), R"(relay /v1/unpair: bad: {"bond_id":"b","device_id":"d","device_secret":"***","token":"***"})");
    EXPECT_EQ(c.error(), "relay get: who is ***");
}

TEST_F(RelayClientTest, ASlowRelayTimesOut) {
    // The 300ms limit is far below the 3s delay of the reply; the 2s bound leaves slack while
    // still proving that the call did not wait for the answer.
    setRelayTimeoutForTest(300ms);
    relay_->reply("/v1/presence", RelayReply::json(Json::object()).after(3s));
    auto start = std::chrono::steady_clock::now();
    Status st = wanPOST("/v1/presence", jsonTable({}), AnswerDecoder());
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(st.has_value());
    EXPECT_LT(took, 2s);
}

TEST_F(RelayClientTest, AnUnreachableRelayGivesTheTransportError) {
    // The port is read before reset() destroys the relay, because after that no object can report
    // it.
    uint16_t dead_port = relay_->port();
    relay_.reset();  // nothing listens there any more
    setRelayURL("http://127.0.0.1:" + std::to_string(dead_port));
    Status st = wanPOST("/v1/presence", jsonTable({}), AnswerDecoder());
    ASSERT_FALSE(st.has_value());
    EXPECT_FALSE(st.error().empty());
    // A transport failure has no status or body to report, so its text must not take the "relay
    // <path>: body" form used for bad answers.
    EXPECT_EQ(st.error().find("relay /v1/presence"), std::string::npos);
}

TEST_F(RelayClientTest, ABaseWithAPathPrefixAndTrailingSlashes) {
    // The base ends in "///" after the "/relay/v2" prefix; the recorded paths below show that it
    // is joined to "/v1/..." with exactly one slash.
    useRelayWithPrefix("/relay/v2", "///");
    relay_->reply("/v1/pair/create", RelayReply::json({{"ok", true}, {"code", "X"}}));
    relay_->reply("/v1/xfer/pending", RelayReply::json(Json::object()));
    pairCreateAnswer a;
    ASSERT_TRUE(wanPOST("/v1/pair/create", jsonTable({}), into(a)).has_value());
    pendingAnswer p;
    ASSERT_TRUE(wanGET("/v1/xfer/pending", "d", "s", into(p)).has_value());
    auto calls = relay_->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path, "/relay/v2/v1/pair/create");
    EXPECT_EQ(calls[1].path, "/relay/v2/v1/xfer/pending");
}

TEST_F(RelayClientTest, HeadersWithLineBreaksAreRefusedBeforeSending) {
    http::ClientRequest req;
    req.url = relay_->base() + "/v1/xfer/put";
    // The CR LF in this value would start a second header line, "X-Evil: 1".
    req.headers = {{"X-Filename", "a.txt\r\nX-Evil: 1"}};
    auto res = relayDo(req, RelayExchange::Transfer, {});
    EXPECT_FALSE(res.has_value());
    // No recorded call means the request was refused before anything reached the relay.
    EXPECT_EQ(relay_->calls().size(), 0u);
}

}  // namespace
