/*
 * Tests folder change detection: folderMark takes a snapshot of a folder and folderUnchanged
 * reports whether the folder still matches it. Each kind of change, including a write to a file
 * that is still open, must be reported, while asking twice without a change must not report one. A
 * folder holding a symlink, or one that is missing, yields an untrusted mark that reports a
 * change.
 */
#include "platform/dir_watch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <functional>

#include "support/service_fixture.h"

namespace {

class DirWatch : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = makeTempDir("watch");
        dir_ = root_ + "/d";
        ::mkdir(dir_.c_str(), 0755);
        // Each test starts with one four-byte file, so the same-size rewrite, touch and removal
        // cases have something to act on.
        writeFile(dir_ + "/a.txt", "aaaa");
    }
    void TearDown() override { removeTree(root_); }
    std::string root_, dir_;
};

TEST_F(DirWatch, EveryKindOfChangeIsSeen) {
    struct Case { const char* name; std::function<void(const std::string&, const std::string&)> change; };
    // In the folder-replaced case the path keeps its name but leads to a different, empty folder.
    const Case kCases[] = {
        {"new file", [](const std::string& d, const std::string&) { writeFile(d + "/b.txt", "b"); }},
        {"rewritten, same size", [](const std::string& d, const std::string&) { writeFile(d + "/a.txt", "zzzz"); }},
        {"touched", [](const std::string& d, const std::string&) {
             // Size and content stay the same here, so only the changed timestamp can reveal this
             // change.
             struct utimbuf t{1600000000, 1600000000};
             ::utime((d + "/a.txt").c_str(), &t);
         }},
        {"removed", [](const std::string& d, const std::string&) { ::unlink((d + "/a.txt").c_str()); }},
        {"moved in", [](const std::string& d, const std::string& root) {
             // The file is created outside the watched folder first, so only the rename brings it
             // in.
             writeFile(root + "/outside.txt", "o");
             ::rename((root + "/outside.txt").c_str(), (d + "/in.txt").c_str());
         }},
        {"sub-folder made", [](const std::string& d, const std::string&) { ::mkdir((d + "/sub").c_str(), 0755); }},
        {"folder replaced", [](const std::string& d, const std::string& root) {
             ::rename(d.c_str(), (root + "/old").c_str());
             ::mkdir(d.c_str(), 0755);
         }},
    };
    // Each case rebuilds the tree by calling SetUp again, so one case's change cannot carry into
    // the next case's mark.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        removeTree(root_);
        SetUp();
        platform::FolderMark mark = platform::folderMark(dir_);
        ASSERT_TRUE(mark.trusted);
        EXPECT_TRUE(platform::folderUnchanged(dir_, mark));
        EXPECT_TRUE(platform::folderUnchanged(dir_, mark)) << "asking again changes nothing";
        c.change(dir_, root_);
        EXPECT_FALSE(platform::folderUnchanged(dir_, mark));
        // A fresh mark is unchanged again.
        platform::FolderMark next = platform::folderMark(dir_);
        // A mark taken after the change must match at once, showing the snapshot follows the
        // folder's current state.
        EXPECT_TRUE(platform::folderUnchanged(dir_, next));
    }
}

TEST_F(DirWatch, WriteIsSeenBeforeTheFileIsClosed) {
    int fd = ::open((dir_ + "/a.txt").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    // The mark is taken while the file is open for appending, and the one appended byte must be
    // seen before close.
    platform::FolderMark mark = platform::folderMark(dir_);
    EXPECT_TRUE(platform::folderUnchanged(dir_, mark));
    ASSERT_EQ(::write(fd, "x", 1), 1);
    EXPECT_FALSE(platform::folderUnchanged(dir_, mark));
    ::close(fd);
}

TEST_F(DirWatch, UntrustedWhereNotificationsCannotTell) {
    // The link's target does not exist; the link alone is enough to make the mark untrusted.
    ASSERT_EQ(::symlink((root_ + "/elsewhere").c_str(), (dir_ + "/link").c_str()), 0);
    platform::FolderMark linked = platform::folderMark(dir_);
    EXPECT_FALSE(linked.trusted);
    EXPECT_FALSE(platform::folderUnchanged(dir_, linked));

    platform::FolderMark missing = platform::folderMark(root_ + "/missing");
    EXPECT_FALSE(missing.trusted);
    // An untrusted mark reports a change even for a folder nobody touched, so code relying on it
    // treats the folder as changed.
    EXPECT_FALSE(platform::folderUnchanged(root_ + "/missing", missing));
}

}  // namespace
