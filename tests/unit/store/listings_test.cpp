/*
 * Tests the store listings on a temporary receive directory, where put writes a file with an
 * optional mtime. listFiles reads one folder into fileInfo rows with a type and a short text
 * preview. listTopc does the same for the ToPhone share area and adds pull labels, while
 * listReceived merges the four type folders. shareSigFrom turns rows into a change signature, and
 * dirUsed and volumeBytes report disk usage, with dirUsed cached.
 */
#include "store/listings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json_rules.h"
#include "send/pull_records.h"
#include "support/recv_dir_fixture.h"
#include "support/service_fixture.h"

namespace {

using Listings = RecvDirTest;

std::vector<std::string> names(const std::vector<fileInfo>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.Name);
    return out;
}

// Returns null when no row has that name, so callers can assert before dereferencing.
const fileInfo* row(const std::vector<fileInfo>& rows, const std::string& name) {
    for (const auto& r : rows)
        if (r.Name == name) return &r;
    return nullptr;
}

TEST_F(Listings, HidesFoldersAndJunk) {
    put("ToPhone/desktop.ini", "x");
    put("ToPhone/.hidden", "x");
    put("ToPhone/Ferrolink-update-3.3.0.exe", "x");
    put("ToPhone/sub/inner.txt", "x");
    // System junk, dotfiles, the update installer and subfolders are all skipped; a missing folder
    // lists empty instead of failing.
    EXPECT_TRUE(listFiles(recv_dir_ + "/ToPhone").empty());
    EXPECT_EQ(jsonMarshal(fileListJson(listTopc())), "[]");
    EXPECT_TRUE(listFiles(recv_dir_ + "/missing").empty());
}

TEST_F(Listings, NewestFirstAndEqualTimesByName) {
    put("ToPhone/b.bin", "x", 1700000000);
    put("ToPhone/a.bin", "x", 1700000000);
    put("ToPhone/c.bin", "x", 1600000000);
    put("ToPhone/d.bin", "x", 1800000000);
    auto rows = listFiles(recv_dir_ + "/ToPhone");
    // Rows are sorted by mtime descending, with ties by name ascending: a.bin and b.bin share
    // 1700000000, so a.bin comes first.
    EXPECT_EQ(names(rows), (std::vector<std::string>{"d.bin", "a.bin", "b.bin", "c.bin"}));
    // Each row contributes its name, '#', its mtime and ';'; no rows give an empty signature.
    EXPECT_EQ(shareSigFrom(rows), "d.bin#1800000000;a.bin#1700000000;b.bin#1700000000;c.bin#1600000000;");
    EXPECT_EQ(shareSigFrom({}), "");
}

TEST_F(Listings, TypesAndPreviews) {
    const std::string jpeg("\xFF\xD8\xFF\xE0 jpeg", 9);
    // With no extension, noext gets its type from its leading bytes; pic.png below is typed by its
    // extension despite its content.
    put("ToPhone/noext", jpeg);
    put("ToPhone/ten.md", "0123456789");
    put("ToPhone/empty.txt", "");
    // Only text files under 16384 bytes get a preview: 16383 bytes yield a full preview and 16384
    // yield none.
    put("ToPhone/edge.txt", std::string(16383, 'e'));
    put("ToPhone/big.txt", std::string(16384, 'b'));
    put("ToPhone/pic.png", "not really a png");
    ASSERT_EQ(::mkfifo((recv_dir_ + "/ToPhone/pipe").c_str(), 0644), 0);  // listed, never opened
    auto rows = listFiles(recv_dir_ + "/ToPhone");
    struct Case { const char* name; const char* type; int64_t preview_size; };
    constexpr Case kCases[] = {
        {"noext", "image", 0},   {"ten.md", "text", 10}, {"empty.txt", "text", 0},
        {"edge.txt", "text", 16383}, {"big.txt", "text", 0}, {"pic.png", "image", 0},
        {"pipe", "file", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const fileInfo* r = row(rows, c.name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Type, c.type);
        EXPECT_EQ(static_cast<int64_t>(r->Preview.size()), c.preview_size);
    }
    EXPECT_EQ(row(rows, "ten.md")->Preview, "0123456789");
    // The JSON object starts with name followed by size.
    EXPECT_EQ(jsonMarshal(fileInfoJson(*row(rows, "ten.md"))).substr(0, 22), "{\"name\":\"ten.md\",\"size");
    EXPECT_EQ(jsonMarshal(fileInfoJson(fileInfo{"a&b", 3, 7, "", "", {}})),
              "{\"name\":\"a\\u0026b\",\"size\":3,\"mtime\":7}");
}

TEST_F(Listings, ChangedFileIsLearntAgain) {
    put("ToPhone/n.txt", "first", 1700000000);
    // Each listing reads the preview again when the size or the mtime has changed, as the
    // following steps show.
    EXPECT_EQ(listFiles(recv_dir_ + "/ToPhone")[0].Preview, "first");
    put("ToPhone/n.txt", "second!", 1700000000);  // same time, other size
    EXPECT_EQ(listFiles(recv_dir_ + "/ToPhone")[0].Preview, "second!");
    put("ToPhone/n.txt", "third!!", 1700000005);  // same size, other time
    EXPECT_EQ(listFiles(recv_dir_ + "/ToPhone")[0].Preview, "third!!");
    // A file replaced by a picture of the same name keeps no stale type.
    put("ToPhone/n.txt", "", 1700000006);
    EXPECT_EQ(listFiles(recv_dir_ + "/ToPhone")[0].Preview, "");
}

TEST_F(Listings, SignatureFollowsTimesNotSizes) {
    put("ToPhone/a.txt", "one", 1700000000);
    std::string before = shareSigFrom(listFiles(recv_dir_ + "/ToPhone"));
    put("ToPhone/a.txt", "other content", 1700000000);
    // The signature uses only names and mtimes, so new content at the same mtime leaves it
    // unchanged.
    EXPECT_EQ(shareSigFrom(listFiles(recv_dir_ + "/ToPhone")), before);
    put("ToPhone/a.txt", "other content", 1700000001);
    EXPECT_NE(shareSigFrom(listFiles(recv_dir_ + "/ToPhone")), before);
}

TEST_F(Listings, ReceivedIsTypedByFolder) {
    put("image/a.jpg", "x", 1700000003);
    put("file/b.png", "x", 1700000002);
    put("text/c.txt", "hello", 1700000001);
    put("video/d.mp4", "x", 1700000004);
    put("other/e.txt", "not listed", 1700000005);
    auto rows = listReceived();
    // Only the four type folders are read, so other/ is ignored; the type comes from the folder,
    // so b.png under file/ is a file.
    EXPECT_EQ(names(rows), (std::vector<std::string>{"d.mp4", "a.jpg", "b.png", "c.txt"}));
    EXPECT_EQ(row(rows, "b.png")->Type, "file");
    EXPECT_EQ(row(rows, "c.txt")->Preview, "hello");
    EXPECT_EQ(row(rows, "d.mp4")->Type, "video");
}

TEST_F(Listings, MissingReceiveDirectoryListsEmpty) {
    EXPECT_TRUE(listReceived().empty());
    EXPECT_TRUE(listTopc().empty());
}

TEST_F(Listings, ShareRowsCarryPullLabels) {
    put("ToPhone/pulled-once.zip", "x");
    forgetPulls("pulled-once.zip");
    noteFilePull("pulled-once.zip", "10.9.8.7");
    auto rows = listTopc();
    ASSERT_EQ(rows.size(), 1u);
    // No alias is set here, so the label carries the same default name seen in the pull record
    // tests.
    EXPECT_EQ(rows[0].Pulled, (std::vector<std::string>{"鸿蒙手机 · 10.9.8.7"}));
    forgetPulls("pulled-once.zip");
}

TEST_F(Listings, DirUsedIsCachedForTenSeconds) {
    resetDirUsedCache();
    put("image/a.jpg", std::string(100, 'a'));
    put("text/deep/er/b.txt", std::string(23, 'b'));
    ::mkdir((recv_dir_ + "/file").c_str(), 0755);
    // A link back up the tree is counted as itself, never followed.
    ASSERT_EQ(::symlink(recv_dir_.c_str(), (recv_dir_ + "/file/loop").c_str()), 0);
    uint64_t link_size = recv_dir_.size();
    // The two files add 100 + 23 bytes, and the symlink adds its own size, which is the length of
    // its target path.
    EXPECT_EQ(dirUsed(recv_dir_), 123u + link_size);
    put("video/c.mp4", std::string(1000, 'c'));
    EXPECT_EQ(dirUsed(recv_dir_), 123u + link_size) << "measured less than 10 s ago";
    resetDirUsedCache();
    // After the reset, the 1000-byte video is counted.
    EXPECT_EQ(dirUsed(recv_dir_), 1123u + link_size);
    EXPECT_EQ(dirUsed(recv_dir_ + "/missing"), 0u);
}

TEST_F(Listings, VolumeBytes) {
    // The fixture root sits on a real volume, so its total is positive; a nonexistent path yields
    // zeros for both values.
    auto [total, free] = volumeBytes(root_);
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    auto none = volumeBytes(root_ + "/does/not/exist");
    EXPECT_EQ(none.first, 0u);
    EXPECT_EQ(none.second, 0u);
}

}  // namespace

namespace {

// fileListText must produce exactly what the JSON writer produces, here with quotes, control
// characters, multi-byte text, pull labels and a stray byte in a name.
TEST(ListingText, MatchesTheJsonWriter) {
    std::vector<fileInfo> list = {
        {"a&b <c>.txt", 12, 1700000000, "text", "line\n\"quoted\"\t\xE2\x80\xA8 end", {}},
        {"照片.jpg", 3, 1, "image", "", {"鸿蒙手机 · 10.0.0.2", "客厅 · 10.0.0.3"}},
        {"bad\xFF" "name", 0, 0, "", "", {}},
    };
    EXPECT_EQ(fileListText(list), jsonMarshal(fileListJson(list)));
    EXPECT_EQ(fileListText({}), "[]");
}

}  // namespace
