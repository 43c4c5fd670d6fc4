// Desktop shell operations against stub tools on PATH.
#include "desktop/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "support/service_fixture.h"
#include "support/stub_tools.h"

namespace {
// XDG_CONFIG_HOME is set under the temp root so the autostart entry lands there. WAYLAND_DISPLAY
// is unset so the clipboard tests start from the X11 tools unless a test sets it.
class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = makeTempDir("shell");
        setenv("XDG_CONFIG_HOME", (root_ + "/xdg").c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        removeTree(root_);
    }
    std::string root_;
};
}  // namespace

TEST_F(Shell, OpenersPassPathsAsSingleArguments) {
    StubTools tools({"xdg-open"});
    // The path holds blanks, quotes and "$(touch pwned)". If it passed through a shell, the
    // command substitution would create the file checked at the end of the test.
    std::string tricky = root_ + "/My Files/a \"quoted\" $(touch pwned) name.txt";
    openURL("http://127.0.0.1:8899/ui");
    openLocal(tricky);
    auto calls = tools.calls("xdg-open", 2);
    ASSERT_EQ(calls.size(), 2u);
    std::sort(calls.begin(), calls.end());  // the two starts race
    EXPECT_EQ(calls[0], (std::vector<std::string>{tricky}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"http://127.0.0.1:8899/ui"}));
    EXPECT_FALSE(pathExists(root_ + "/pwned"));
}

TEST_F(Shell, OpenFolderCreatesItFirst) {
    StubTools tools({"xdg-open"});
    std::string dir = root_ + "/new/deeper";
    openFolder(dir);
    auto calls = tools.calls("xdg-open", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{dir}));
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(Shell, RevealAsksTheFileManagerThenFallsBackToTheFolder) {
    // The file never has to exist. Only the arguments handed to the stubs are checked.
    std::string file = root_ + "/dir with blanks/it's here.txt";
    {
        StubTools tools({"gdbus", "xdg-open"});
        revealLocal(file);
        auto calls = tools.calls("gdbus", 1);
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_GE(calls[0].size(), 2u);
        // The file travels as an escaped URI inside one argument.
        EXPECT_EQ(calls[0][calls[0].size() - 2],
                  "['file://" + root_ + "/dir%20with%20blanks/it%27s%20here.txt']");
        // After gdbus succeeds, xdg-open must not be called at all.
        EXPECT_TRUE(tools.calls("xdg-open", 0, 300).empty());
    }
    {
        StubTools tools({"gdbus", "xdg-open"});
        // With gdbus exiting with 1, reveal falls back to opening the file's parent folder.
        tools.setExitCode("gdbus", 1);
        revealLocal(file);
        auto calls = tools.calls("xdg-open", 1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], (std::vector<std::string>{root_ + "/dir with blanks"}));
    }
}

TEST_F(Shell, ClipboardGetsTheExactBytes) {
    StubTools tools({"xclip"});
    std::string text = "青禾飞递 \"quoted\"\nsecond line";
    // copyToClipboard returns only after the tool ends, so its stdin can be read straight away.
    copyToClipboard(text);  // waits for the tool
    EXPECT_EQ(tools.lastStdin("xclip"), text);
    EXPECT_EQ(tools.calls("xclip")[0], (std::vector<std::string>{"-selection", "clipboard"}));
}

TEST_F(Shell, ClipboardPrefersWaylandAndFallsBack) {
    {
        StubTools tools({"wl-copy", "xclip"});
        setenv("WAYLAND_DISPLAY", "wayland-0", 1);
        copyToClipboard("w");
        unsetenv("WAYLAND_DISPLAY");
        EXPECT_EQ(tools.lastStdin("wl-copy"), "w");
        // When WAYLAND_DISPLAY is set, wl-copy is used and xclip is not called.
        EXPECT_TRUE(tools.calls("xclip", 0, 0).empty());
    }
    {
        // "isolated" puts only the listed stubs on PATH, so xsel is the only tool that can be
        // found.
        StubTools tools({"xsel"}, 0, /*isolated=*/true);  // no xclip: the last resort is used
        copyToClipboard("s");
        EXPECT_EQ(tools.lastStdin("xsel"), "s");
    }
    {
        StubTools none({}, 0, /*isolated=*/true);
        // With no clipboard tool at all, nothing fails and nothing is reported.
        copyToClipboard("nobody listens");  // silently nothing
    }
}

TEST_F(Shell, AutostartSwitch) {
    // The config folder is fresh, so autostart starts out disabled.
    EXPECT_FALSE(autoStartEnabled());
    EXPECT_EQ(autoStartEntryPath(), root_ + "/xdg/autostart/ferrolink.desktop");
    ASSERT_TRUE(setAutoStart(true).has_value());
    ASSERT_TRUE(setAutoStart(true).has_value());  // twice in a row is fine
    EXPECT_TRUE(autoStartEnabled());
    EXPECT_NE(readFile(autoStartEntryPath()).find("\nExec=\""), std::string::npos);

    ASSERT_TRUE(setAutoStart(false).has_value());
    EXPECT_FALSE(autoStartEnabled());
    // Turning autostart off a second time fails, and the file error text reaches the caller.
    Status again = setAutoStart(false);  // already off: an error, shown to the user
    ASSERT_FALSE(again.has_value());
    EXPECT_NE(again.error().find("no such file or directory"), std::string::npos) << again.error();
}

TEST(AutostartEntry, ExecQuotesThePath) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case kCases[] = {
        {"/opt/ferro link/ferrolink", "Exec=\"/opt/ferro link/ferrolink\""},
        {"/opt/a\"b$c`d\\e/f", "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/f\""},
        {"/opt/100%/f", "Exec=\"/opt/100%%/f\""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        // The newlines on both sides make the Exec line match as a whole line.
        EXPECT_NE(autoStartEntryText(c.path).find(std::string("\n") + c.exec + "\n"), std::string::npos)
            << autoStartEntryText(c.path);
    }
}
