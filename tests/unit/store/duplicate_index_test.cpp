/*
 * Tests DuplicateIndex, a map from content hash to stored path with a fixed capacity.
 * checkBeforeStore returns the path only while the exists callback reports the file, and drops the
 * entry otherwise. record adds or refreshes an entry and evicts the oldest one when the index is
 * full.
 */
#include "store/duplicate_index.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// A fake file system: the lambda returned by exists() looks paths up in files, so a test can add
// or remove files between calls. It captures this, so the Disk must outlive it.
struct Disk {
    std::set<std::string> files;
    std::function<bool(const std::string&)> exists() {
        return [this](const std::string& p) { return files.count(p) > 0; };
    }
};

TEST(DuplicateIndex, KnownContentWhileItsFileExists) {
    DuplicateIndex index(8);
    Disk disk;
    EXPECT_FALSE(index.checkBeforeStore("h1", disk.exists()));
    disk.files.insert("/r/a.jpg");
    index.record("h1", "/r/a.jpg");
    auto hit = index.checkBeforeStore("h1", disk.exists());
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, "/r/a.jpg");

    // The file went away: the entry is dropped and the content stored anew.
    disk.files.clear();
    EXPECT_FALSE(index.checkBeforeStore("h1", disk.exists()));
    EXPECT_EQ(index.size(), 0u);
}

TEST(DuplicateIndex, FullIndexForgetsTheOldestFirst) {
    DuplicateIndex index(3);
    Disk disk;
    for (const char* h : {"h1", "h2", "h3"}) {
        disk.files.insert(std::string("/r/") + h);
        index.record(h, std::string("/r/") + h);
    }
    // h1 is recorded again (a second overlapping upload): it becomes the newest.
    index.record("h1", "/r/h1");
    EXPECT_FALSE(index.checkBeforeStore("h4", disk.exists()));
    index.record("h4", "/r/h4");
    disk.files.insert("/r/h4");
    EXPECT_EQ(index.size(), 3u);
    EXPECT_FALSE(index.checkBeforeStore("h2", disk.exists())) << "h2 was the oldest";
    EXPECT_TRUE(index.checkBeforeStore("h1", disk.exists()));
    EXPECT_TRUE(index.checkBeforeStore("h4", disk.exists()));
}

TEST(DuplicateIndex, NeverHoldsMoreThanItsCapacity) {
    DuplicateIndex index(4);
    Disk disk;
    for (int i = 0; i < 20; ++i) {
        std::string h = "h" + std::to_string(i);
        (void)index.checkBeforeStore(h, disk.exists());
        index.record(h, "/r/" + h);
        EXPECT_LE(index.size(), 4u);
    }
}

}  // namespace
