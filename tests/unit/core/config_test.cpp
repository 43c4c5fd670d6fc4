/*
 * Tests the configuration store. It covers defaults with no file, the exact saved layout and
 * permissions, and reading rules for duplicates, nulls, wrong types and broken files. It also
 * checks that a failed save keeps the value in memory, how the LAN environment overrides combine
 * with the stored value, and that concurrent setters always leave a whole file. Each test points
 * APPDATA at a fresh temporary folder and reloads, so the global state starts from defaults.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "support/service_fixture.h"

namespace {

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = makeTempDir("cfg");
        setenv("APPDATA", root_.c_str(), 1);
        // Clearing both LAN variables before loading keeps a value from the surrounding shell from
        // changing the defaults checked below.
        unsetenv("FERROLINK_LAN_FULL_SCAN");
        unsetenv("FERROLINK_DISABLE_LAN");
        loadConfig();
    }
    void TearDown() override {
        unsetenv("FERROLINK_LAN_FULL_SCAN");
        unsetenv("FERROLINK_DISABLE_LAN");
        removeTree(root_);
    }
    std::string file() const { return root_ + "/Ferrolink/config.json"; }
    std::string root_;
};

}  // namespace

TEST_F(ConfigTest, DefaultsWithoutFile) {
    // With no file present, configPath still names the file a later save would create under
    // APPDATA.
    EXPECT_EQ(configPath(), file());
    EXPECT_TRUE(settingsOpen());
    EXPECT_FALSE(clipSyncEnabled());
    EXPECT_FALSE(autoCleanupEnabled());
    EXPECT_FALSE(lanFullScanEnabled());
    EXPECT_TRUE(lanDiscoveryEnabled());
    EXPECT_EQ(circleName(), "局域网设备");
    EXPECT_EQ(recvDir(), defaultRecvDir());
    EXPECT_EQ(topcDir(), recvDir() + "/ToPhone");
}

TEST_F(ConfigTest, FileFormatAndPrivacy) {
    // The name is trimmed before it is stored, and each setter saves the whole record, as the file
    // text below shows.
    setCircleName("  A&B  ");
    setClipSync(false);
    setDeviceAlias("192.168.1.5", "Phone <1>");
    EXPECT_EQ(readFile(file()),
              "{\n"
              "  \"recv_dir\": \"\",\n"
              "  \"settings_open\": null,\n"
              "  \"auto_cleanup\": false,\n"
              "  \"clip_sync\": false,\n"
              "  \"lan_full_scan\": null,\n"
              "  \"circle_name\": \"A\\u0026B\",\n"
              "  \"device_aliases\": {\n"
              "    \"192.168.1.5\": \"Phone \\u003c1\\u003e\"\n"
              "  },\n"
              "  \"device_id\": \"\",\n"
              "  \"device_secret\": \"\",\n"
              "  \"relay_url\": \"\",\n"
              "  \"wan_bonds\": null\n"
              "}");
    struct stat st {};
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    // Masking with 0777 compares only the permission bits and drops the file-type bits of st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the file holds the relay secret
    ASSERT_EQ(stat((root_ + "/Ferrolink").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Reloading shows that the escaped text decodes back to the original characters.
    loadConfig();
    EXPECT_EQ(circleName(), "A&B");
    EXPECT_EQ(deviceAlias("192.168.1.5"), "Phone <1>");
}

TEST_F(ConfigTest, RoundTripKeepsEveryMember) {
    appConfig c;
    c.RecvDir = "/data/recv";
    c.SettingsOpen = false;
    c.AutoCleanup = true;
    c.ClipSync = true;
    c.LanFullScan = false;
    c.CircleName = "家";
    c.DeviceAliases = std::map<std::string, std::string>{{"self", "Me"}};
    c.DeviceID = "id";
    c.DeviceSecret = "secret";
    c.RelayURL = "https://r.example/x";
    c.WanBonds = std::vector<wanBond>{{"b1", "t1", "p1", "Pad", "phone"}};
    appConfig back;
    // Encoding the decoded copy must give the same bytes, so every member set above, including the
    // optional ones, must survive the round trip.
    ASSERT_TRUE(decodeConfig(encodeConfig(c), back));
    EXPECT_EQ(encodeConfig(back), encodeConfig(c));
}

TEST_F(ConfigTest, NullsAndTrimming) {
    // Keys match without regard to case, so CLIP_SYNC and clip_sync name one member; the unknown
    // key is ignored.
    writeFile(file(), R"({"CLIP_SYNC":null,"clip_sync":true,"settings_open":null,"circle_name":"x","unknown":5})");
    loadConfig();
    EXPECT_TRUE(clipSyncEnabled());   // the later duplicate wins, names without case
    EXPECT_TRUE(settingsOpen());      // null means not set
    // A name of only spaces trims to empty and falls back to the default circle name.
    setCircleName("   ");
    EXPECT_EQ(circleName(), "局域网设备");
    setDeviceAlias("10.0.0.2", "Tab");
    setDeviceAlias("10.0.0.2", "   ");  // removes
    EXPECT_EQ(deviceAlias("10.0.0.2"), "");
    std::string before = readFile(file());
    // A key of only spaces trims to empty and is rejected before any save, so the file stays byte
    // for byte the same.
    setDeviceAlias("  ", "ignored");     // empty key: nothing written
    EXPECT_EQ(readFile(file()), before);
}

TEST_F(ConfigTest, BrokenFilesStartOnDefaults) {
    // Three shapes of failure: text cut off inside a string, text that is not JSON, and valid JSON
    // that is not an object.
    const char* kBroken[] = {R"({"recv_dir": "/x", "circle_na)", "not json", "[1,2]"};
    for (const char* text : kBroken) {
        SCOPED_TRACE(text);
        writeFile(file(), text);
        loadConfig();
        EXPECT_EQ(recvDir(), defaultRecvDir());
        EXPECT_EQ(circleName(), "局域网设备");
        // After a broken load, the next setter writes a complete record of defaults plus the new
        // value in place of the broken text.
        setAutoCleanup(true);  // the next save replaces the broken file
        appConfig back;
        EXPECT_TRUE(decodeConfig(readFile(file()), back));
        EXPECT_TRUE(back.AutoCleanup);
    }
    // A member of the wrong type is skipped; the rest still applies.
    writeFile(file(), R"({"recv_dir": 5, "circle_name": "ok"})");
    // One bad member does not discard the file: recv_dir falls back to its default while
    // circle_name still applies.
    loadConfig();
    EXPECT_EQ(recvDir(), defaultRecvDir());
    EXPECT_EQ(circleName(), "ok");
}

TEST_F(ConfigTest, UnwritableFolderKeepsSettingInMemory) {
    // The configuration folder's place is taken by a file: saves fail, the
    // value still holds.
    removeTree(root_ + "/Ferrolink");
    // A plain file where the folder should be makes every save fail.
    writeFile(root_ + "/Ferrolink", "not a folder");
    setClipSync(true);
    EXPECT_TRUE(clipSyncEnabled());
    EXPECT_FALSE(saveConfig().has_value());
}

TEST_F(ConfigTest, EnvironmentDecisions) {
    struct Case {
        const char* full;      // nullptr: unset
        const char* disable;   // nullptr: unset
        bool stored;
        bool want_full, want_discovery;
    };
    // Worked cases: " YES " is trimmed and case-folded to true. "maybe" is not understood, so the
    // stored value decides. "off" forces false over a stored true. A true disable turns discovery
    // off, and full scan too unless full scan is set explicitly. An unrecognised disable value
    // leaves discovery on.
    const Case kCases[] = {
        {" YES ", nullptr, false, true, true},
        {"maybe", nullptr, true, true, true},     // falls through to the stored value
        {"maybe", nullptr, false, false, true},
        {"off", nullptr, true, false, true},
        {nullptr, "TRUE", true, false, false},
        {"1", "true", false, true, false},        // explicit full scan wins
        {nullptr, "nope", true, true, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.full ? c.full : "-") + "/" + (c.disable ? c.disable : "-"));
        {
            // The stored value is written straight into the in-memory record under the
            // configuration lock instead of going through a setter.
            std::unique_lock lk(configMutex());
            configRecordLocked().LanFullScan = c.stored;
        }
        if (c.full) setenv("FERROLINK_LAN_FULL_SCAN", c.full, 1); else unsetenv("FERROLINK_LAN_FULL_SCAN");
        if (c.disable) setenv("FERROLINK_DISABLE_LAN", c.disable, 1); else unsetenv("FERROLINK_DISABLE_LAN");
        EXPECT_EQ(lanFullScanEnabled(), c.want_full);
        EXPECT_EQ(lanDiscoveryEnabled(), c.want_discovery);
    }
}

TEST_F(ConfigTest, ConcurrentSettersAlwaysLeaveOneWholeFile) {
    std::vector<std::thread> threads;
    std::atomic<bool> broken{false};
    std::atomic<bool> done{false};
    // Empty reads are skipped; any non-empty text that fails to decode means a reader saw a partly
    // written file.
    std::thread reader([&] {
        while (!done) {
            std::string text = readFile(file());
            appConfig c;
            if (!text.empty() && !decodeConfig(text, c)) broken = true;
        }
    });
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                setCircleName("circle-" + std::to_string(t) + "-" + std::to_string(i));
                // Alias lengths grow from 200 to 249 bytes, so successive saves differ in size and
                // a torn write would show as broken JSON.
                setDeviceAlias("10.0.0." + std::to_string(t), std::string(200 + i, 'x'));
            }
        });
    }
    for (auto& th : threads) th.join();
    done = true;
    reader.join();
    EXPECT_FALSE(broken);
    // The file ends with the last state in memory.
    std::string last = circleName();
    appConfig fromFile;
    ASSERT_TRUE(decodeConfig(readFile(file()), fromFile));
    EXPECT_EQ(fromFile.CircleName, last);
    EXPECT_EQ(fromFile.DeviceAliases->size(), 8u);
}
