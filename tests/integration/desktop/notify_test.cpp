// notify: the hint and the card process (a stub interpreter on PATH).
#include "desktop/notify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/assets.h"
#include "core/hint.h"
#include "support/service_fixture.h"
#include "support/stub_tools.h"

namespace {
// Each test points APPDATA at a fresh temporary folder, so anything notify writes there is removed
// again in TearDown.
class Notify : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = makeTempDir("notify");
        setenv("APPDATA", root_.c_str(), 1);
    }
    void TearDown() override { removeTree(root_); }
    std::string root_;
};
}  // namespace

TEST_F(Notify, EmptyTitleSetsHintOnly) {
    StubTools tools({"python3"});
    notify("", "just a line");
    EXPECT_EQ(getUIHint(), "just a line");
    // The stub is given time to be called and must record no call, so an empty title starts no
    // card process.
    EXPECT_TRUE(tools.calls("python3", 1, 400).empty());
}

TEST_F(Notify, CardGetsTrimmedAndShortenedMessage) {
    StubTools tools({"python3"});
    // 100 characters with two blanks on each side: the card gets the trimmed text cut to 40
    // characters plus an ellipsis, while the hint keeps the original.
    std::string message = "  " + std::string(100, 'm') + "  ";
    notify("手机发来文字", message);
    EXPECT_EQ(getUIHint(), "手机发来文字 · " + message);  // the hint keeps it as given
    auto calls = tools.calls("python3", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{cardScriptPath(), "手机发来文字",
                                                  std::string(40, 'm') + "…", "5"}));
    // The script was written out whole, executable.
    EXPECT_EQ(readFile(cardScriptPath()), std::string(assets::find("notify_overlay.py")));
    struct stat st {};
    ASSERT_EQ(stat(cardScriptPath().c_str(), &st), 0);
    // The mask drops the file-type bits, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(Notify, TitleOnlyBecomesTheCardMessage) {
    StubTools tools({"python3"});
    // The card title falls back to the application name, and the given title becomes the card's
    // message.
    removeTree(root_ + "/Ferrolink");  // the folder is made again on demand
    notify("配对成功", "");
    EXPECT_EQ(getUIHint(), "配对成功");
    auto calls = tools.calls("python3", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{cardScriptPath(), "青禾飞递", "配对成功", "5"}));
}

TEST_F(Notify, MissingInterpreterShowsNothingButTheHint) {
    // PATH is saved here and restored at the end, because an empty PATH would hide every stub from
    // the later tests.
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    std::string empty = makeTempDir("nopath");
    setenv("PATH", empty.c_str(), 1);
    EXPECT_EQ(cardInterpreter(), "");
    showDesktopToast("青禾飞递", "hello");  // nothing to start: returns quietly
    notify("青禾飞递", "hello");
    EXPECT_EQ(getUIHint(), "青禾飞递 · hello");
    EXPECT_TRUE(pathExists(cardScriptPath()));  // the script is still written
    setenv("PATH", old_path.c_str(), 1);
    removeTree(empty);
}

TEST(CardScript, FallsBackToNotifySendWithoutTk) {
    // Runs the real script with a Python whose tkinter import fails.
    std::string dir = makeTempDir("card");
    StubTools tools({"notify-send"});
    // This module sits first on PYTHONPATH and shadows the real tkinter, so the script's import
    // fails and the notify-send branch runs.
    writeFile(dir + "/tkinter.py", "raise ImportError('no tk here')\n");
    writeFile(dir + "/card.py", std::string(assets::find("notify_overlay.py")));
    std::string cmd = "PYTHONPATH='" + dir + "' /usr/bin/env python3 '" + dir +
                      "/card.py' 'Title' 'Message' 1";
    if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "no python3";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto calls = tools.calls("notify-send", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-a", "青禾飞递", "-u", "critical", "Title", "Message"}));
    removeTree(dir);
}
