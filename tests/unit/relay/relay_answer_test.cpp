/*
 * Checks that decodeAnswer fills the relay answer structs from parsed JSON, and that maskSecrets
 * hides listed strings. Each test decodes into a fresh answer, then checks both the returned
 * Status and the fields, because a failed decode still leaves every readable field filled.
 */
#include "relay/relay_client.h"

#include <gtest/gtest.h>

namespace {

// Calls value() without a check, so every literal passed here must be valid JSON.
Json doc(const char* text) { return jsonParse(text).value(); }

TEST(RelayAnswer, NamesMatchWithoutCaseAndUnknownMembersAreIgnored) {
    pairJoinAnswer a;
    Status st = decodeAnswer(doc(R"({"OK":true,"Bond_Id":"b","TOKEN":"t","extra":[1],
                                     "peer":{"Device_ID":"p","NAME":"n","kind":"phone"}})"), a);
    ASSERT_TRUE(st.has_value()) << st.error();
    EXPECT_TRUE(a.Ok);
    EXPECT_EQ(a.BondID, "b");
    EXPECT_EQ(a.Token, "t");
    EXPECT_EQ(a.Peer.DeviceID, "p");
    EXPECT_EQ(a.Peer.Name, "n");
    EXPECT_EQ(a.Peer.Kind, "phone");
}

TEST(RelayAnswer, EmptyAndNullLeaveEmptyValues) {
    // An empty object, a bare null document and members set to null all decode without error and
    // leave the defaults.
    for (const char* text : {"{}", "null", R"({"ok":null,"code":null,"expires_in":null})"}) {
        SCOPED_TRACE(text);
        pairCreateAnswer a;
        EXPECT_TRUE(decodeAnswer(doc(text), a).has_value());
        EXPECT_FALSE(a.Ok);
        EXPECT_EQ(a.Code, "");
        EXPECT_EQ(a.ExpiresIn, 0);
    }
}

TEST(RelayAnswer, AWrongTypeIsAnErrorButTheRestIsRead) {
    struct Case { const char* text; };
    const Case kCases[] = {
        {R"({"ok":true,"code":123,"expires_in":300})"},
        {R"({"ok":"yes","code":"AB12","expires_in":300})"},
        {R"({"ok":true,"code":"AB12","expires_in":"300"})"},
        {R"({"ok":true,"code":"AB12","expires_in":1.5})"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        pairCreateAnswer a;
        EXPECT_FALSE(decodeAnswer(doc(c.text), a).has_value());
    }
    // A wrong type on one member fails the whole decode, yet ok and expires_in are still read, so
    // a failed decode does not mean an untouched answer.
    pairCreateAnswer a;
    EXPECT_FALSE(decodeAnswer(doc(R"({"ok":true,"code":5,"expires_in":300})"), a).has_value());
    EXPECT_TRUE(a.Ok);
    EXPECT_EQ(a.ExpiresIn, 300);

    pairCreateAnswer b;
    // A top-level array is rejected.
    EXPECT_FALSE(decodeAnswer(doc("[1,2]"), b).has_value());
}

TEST(RelayAnswer, PresencePeersAreReadAsFarAsTheyGo) {
    presenceAnswer a;
    Status st = decodeAnswer(doc(R"({"ok":true,"peers":[
        {"bond_id":"b1","device_id":"p1","name":"One","kind":"phone","online":true},
        {"device_id":"p2","name":"Two","online":"yes"}]})"), a);
    // The string "yes" for online fails the decode, but both peers are kept, and the bad field
    // stays false.
    EXPECT_FALSE(st.has_value());
    ASSERT_EQ(a.Peers.size(), 2u);
    EXPECT_EQ(a.Peers[0].DeviceID, "p1");
    EXPECT_TRUE(a.Peers[0].Online);
    EXPECT_EQ(a.Peers[1].Name, "Two");
    EXPECT_FALSE(a.Peers[1].Online);
}

TEST(RelayAnswer, PendingItems) {
    pendingAnswer a;
    ASSERT_TRUE(decodeAnswer(doc(R"({"items":[{"id":"1","name":"a.txt","from_name":"P","size":12},{"id":"2"}]})"),
                             a).has_value());
    ASSERT_EQ(a.Items.size(), 2u);
    EXPECT_EQ(a.Items[0].FromName, "P");
    EXPECT_EQ(a.Items[0].Size, 12);
    EXPECT_EQ(a.Items[1].Name, "");
}

TEST(RelayAnswer, MaskSecretsHidesEveryOccurrence) {
    // Empty entries in the secret list are skipped; adjacent matches each become three asterisks,
    // so SECRETSECRET turns into six.
    EXPECT_EQ(maskSecrets("a SECRET b SECRETSECRET", {"SECRET", ""}), "a *** b ******");
    EXPECT_EQ(maskSecrets("nothing here", {"", "x1"}), "nothing here");
}

}  // namespace
