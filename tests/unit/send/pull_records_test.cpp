/*
 * Exercises the per-file pull log and the clipboard note. noteFilePull stores a label built from
 * the device alias and the address at the moment of the pull. pulledBy returns those labels in
 * first-pull order, and forgetPulls clears a file's log, which the tests call first so no earlier
 * entries leak in.
 */
#include "send/pull_records.h"

#include <gtest/gtest.h>

#include <ctime>

#include "core/config.h"
#include "support/recv_dir_fixture.h"

namespace {

using PullRecords = RecvDirTest;

TEST_F(PullRecords, LabelsInOrderOfFirstPullWithoutRepeats) {
    forgetPulls("a.zip");
    // Three pulls from one address give one label, and a pull with an empty name or an empty
    // address is not recorded.
    for (int i = 0; i < 3; ++i) noteFilePull("a.zip", "192.168.1.23");
    noteFilePull("a.zip", "192.168.1.40");
    noteFilePull("a.zip", "");
    noteFilePull("", "192.168.1.50");
    EXPECT_EQ(pulledBy("a.zip"),
              (std::vector<std::string>{"鸿蒙手机 · 192.168.1.23", "鸿蒙手机 · 192.168.1.40"}));
    EXPECT_TRUE(pulledBy("b.zip").empty());
    forgetPulls("a.zip");
    EXPECT_TRUE(pulledBy("a.zip").empty());
}

TEST_F(PullRecords, AliasIsReadAtEachPull) {
    forgetPulls("a.zip");
    setDeviceAlias("192.168.1.23", "客厅平板");
    noteFilePull("a.zip", "192.168.1.23");
    // The alias is read when the pull is noted, so the same address appears under two labels.
    setDeviceAlias("192.168.1.23", "书房平板");
    noteFilePull("a.zip", "192.168.1.23");
    EXPECT_EQ(pulledBy("a.zip"),
              (std::vector<std::string>{"客厅平板 · 192.168.1.23", "书房平板 · 192.168.1.23"}));
    forgetPulls("a.zip");
}

TEST_F(PullRecords, ClipNoteKeepsPreviewAndTime) {
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += "字";
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "字";
    long long before = std::time(nullptr);
    // Surrounding blanks and the newline are trimmed, then the 50 characters are cut to 40 plus an
    // ellipsis.
    noteClipSync("  " + fifty + "\n");
    auto [preview, when] = lastClipNote();
    EXPECT_EQ(preview, forty + "…");
    // The stored time is bracketed by clock reads taken before and after the note.
    EXPECT_GE(when, before);
    EXPECT_LE(when, static_cast<long long>(std::time(nullptr)));
}

}  // namespace
