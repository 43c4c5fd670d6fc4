/*
 * Tests the device identity and bond store kept in the configuration record. It covers lazy
 * creation of a random id and secret, relay base URL trimming, and the rules for inserting,
 * removing, finding and renaming bonds. Each rule is checked both in memory and in the saved file,
 * and every test starts from a fresh temporary APPDATA.
 */
#include "relay/identity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <regex>
#include <shared_mutex>

#include "core/config.h"
#include "support/service_fixture.h"

namespace {

class IdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = makeTempDir("ident");
        setenv("APPDATA", root_.c_str(), 1);
        loadConfig();
    }
    void TearDown() override { removeTree(root_); }

    // Returns the raw saved text; stored() parses it and gives a null Json when the file is
    // missing or not JSON.
    std::string file() const { return readFile(root_ + "/Ferrolink/config.json"); }
    Json stored() const { return jsonParse(file()).value_or(Json()); }
    void load(const std::string& text) {
        writeFile(root_ + "/Ferrolink/config.json", text);
        loadConfig();
    }
    // Writes RelayURL into the in-memory record under the configuration lock, without a save.
    static void setRelayURL(const std::string& url) {
        std::unique_lock lk(configMutex());
        configRecordLocked().RelayURL = url;
    }

    std::string root_;
};

TEST_F(IdentityTest, FirstCallCreatesAndSavesTheIdentity) {
    DeviceIdentity id = ensureDeviceIdentity();
    // 32 hex characters come from 16 random bytes and the secret's 48 from 24 bytes, at two
    // characters per byte.
    EXPECT_TRUE(std::regex_match(id.id, std::regex("[0-9a-f]{32}")));
    EXPECT_TRUE(std::regex_match(id.secret, std::regex("[0-9a-f]{48}")));
    Json j = stored();
    EXPECT_EQ(jsonString(j, "device_id"), id.id);
    EXPECT_EQ(jsonString(j, "device_secret"), id.secret);

    // A second call returns the saved pair instead of generating another.
    DeviceIdentity again = ensureDeviceIdentity();
    EXPECT_EQ(again.id, id.id);
    EXPECT_EQ(again.secret, id.secret);
}

TEST_F(IdentityTest, AMissingSecretReplacesBothHalvesAndKeepsTheBonds) {
    // The id is not reused when the secret is empty: a whole new pair replaces it.
    load(R"({"device_id":"0123456789abcdef0123456789abcdef","device_secret":"",
             "wan_bonds":[{"bond_id":"b1","token":"t1","peer_id":"p1","peer_name":"Phone","peer_kind":""}]})");
    DeviceIdentity id = ensureDeviceIdentity();
    EXPECT_NE(id.id, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(id.secret.size(), 48u);
    // Replacing the identity leaves the existing bond and its token in the saved file.
    ASSERT_EQ(listBonds().size(), 1u);
    EXPECT_EQ(stored()["wan_bonds"][0]["token"], "t1");
}

TEST_F(IdentityTest, RandHexIsFreshLowerCaseHex) {
    // n counts bytes, so each result has 2n characters, and n = 0 gives an empty string.
    for (size_t n : {0u, 1u, 16u, 24u}) {
        std::string h = randHex(n);
        EXPECT_EQ(h.size(), 2 * n);
        EXPECT_TRUE(std::regex_match(h, std::regex("[0-9a-f]*")));
    }
    EXPECT_NE(randHex(16), randHex(16));
}

TEST_F(IdentityTest, RelayBaseDropsEveryTrailingSlash) {
    struct Case { const char* stored; const char* want; };
    const Case kCases[] = {
        {"", kDefaultRelayBase},
        {"///", kDefaultRelayBase},
        {"http://127.0.0.1:9/relay///", "http://127.0.0.1:9/relay"},
        {"https://r.example", "https://r.example"},
        {" http://x/ ", " http://x/ "},  // nothing else is touched
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.stored);
        setRelayURL(c.stored);
        EXPECT_EQ(relayBase(), c.want);
    }
    EXPECT_TRUE(std::string(kDefaultRelayBase).starts_with("https://"));
}

TEST_F(IdentityTest, UpsertReplacesByBondIdThenByPeerIdInPlace) {
    upsertBond({"b1", "t1", "p1", "One", "phone"});
    upsertBond({"b2", "t2", "p2", "Two", ""});
    upsertBond({"b3", "t3", "p3", "Three", "desktop"});

    // A new bond id for a stored peer replaces that bond where it stands.
    upsertBond({"b2x", "t2x", "p2", "Two again", "phone"});
    // A stored bond id with another peer replaces the bond with that id.
    upsertBond({"b3", "t3y", "p9", "Nine", ""});
    // The bond id wins over a peer id held by another bond.
    upsertBond({"b1", "t1z", "p9", "One'", ""});

    // Worked order: b2x replaces b2 in slot 1 and b3 is overwritten in slot 2 with peer p9. Then
    // b1 with peer p9 matches slot 0 by bond id, so slots 0 and 2 both end up holding peer p9.
    auto bonds = listBonds();
    ASSERT_EQ(bonds.size(), 3u);
    EXPECT_EQ(bonds[0].BondID, "b1");
    EXPECT_EQ(bonds[0].Token, "t1z");
    EXPECT_EQ(bonds[0].PeerID, "p9");
    EXPECT_EQ(bonds[1].BondID, "b2x");
    EXPECT_EQ(bonds[1].PeerName, "Two again");
    EXPECT_EQ(bonds[2].PeerID, "p9");
    EXPECT_EQ(bonds[2].Token, "t3y");
    // The old token t2 with its closing quote must be gone from the file, so the replaced bond was
    // not kept beside the new one.
    EXPECT_EQ(file().find("t2\""), std::string::npos);

    Json j = stored()["wan_bonds"];
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[1]["bond_id"], "b2x");
    // The saved list keeps the in-memory order and the newer kind.
    EXPECT_EQ(j[1]["peer_kind"], "phone");
}

TEST_F(IdentityTest, RemoveBondSavesEvenWhenNothingMatched) {
    upsertBond({"b1", "t1", "p1", "One", ""});
    upsertBond({"b2", "t2", "p2", "Two", ""});
    removeBond("b1");
    ASSERT_EQ(listBonds().size(), 1u);
    EXPECT_EQ(listBonds()[0].BondID, "b2");

    // Deleting the file before removing an unknown id shows that removeBond still writes the whole
    // record.
    std::remove((root_ + "/Ferrolink/config.json").c_str());
    removeBond("nope");
    EXPECT_EQ(stored()["wan_bonds"].size(), 1u);
}

TEST_F(IdentityTest, BondByPeerIdFindsCopiesOnly) {
    upsertBond({"b1", "t1", "p1", "One", ""});
    // Peer ids are compared exactly, case included, and an empty id matches nothing.
    EXPECT_FALSE(bondByPeerID("P1").has_value());
    EXPECT_FALSE(bondByPeerID("").has_value());
    auto b = bondByPeerID("p1");
    ASSERT_TRUE(b.has_value());
    // The returned bond is a copy, so changing it leaves the stored token as it was.
    b->Token = "changed";
    EXPECT_EQ(bondByPeerID("p1")->Token, "t1");
}

TEST_F(IdentityTest, RefreshRenamesStoredBondsOfThePeerOnly) {
    upsertBond({"b1", "t1", "p1", "Old", "phone"});
    upsertBond({"b2", "t2", "p2", "Other", ""});
    // An empty kind keeps the stored kind "phone" while the name changes.
    refreshBondPeer("p1", "New", "");
    refreshBondPeer("p2", "Other", "desktop");  // same name: the kind alone changes nothing
    // An unknown peer id leaves every bond unchanged.
    refreshBondPeer("gone", "Ghost", "phone");
    auto bonds = listBonds();
    ASSERT_EQ(bonds.size(), 2u);
    EXPECT_EQ(bonds[0].PeerName, "New");
    EXPECT_EQ(bonds[0].PeerKind, "phone");
    // p2's kind stays empty despite the "desktop" passed for it.
    EXPECT_EQ(bonds[1].PeerKind, "");
    EXPECT_EQ(stored()["wan_bonds"][0]["peer_name"], "New");
}

}  // namespace
