#include "support/stub_tools.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/service_fixture.h"

namespace {
// The folder and tool name are pasted inside single quotes in the script, so neither may contain a
// quote; stdin goes to a .tmp file first and is then moved, so lastStdin never reads a
// half-written copy.
std::string script(const std::string& dir, const std::string& tool, int code) {
    // Arguments are written one per line between markers; stdin is saved
    // unless it is a terminal or /dev/null gives nothing.
    // One write per call, so concurrent calls never interleave their lines.
    return "#!/bin/sh\n"
           "rec='--call--'\n"
           "for a in \"$@\"; do rec=\"$rec\n$a\"; done\n"
           "printf '%s\\n' \"$rec\" >> '" + dir + "/" + tool + ".args'\n"
           "/bin/cat > '" + dir + "/" + tool + ".stdin.tmp' && /bin/mv '" + dir + "/" + tool + ".stdin.tmp' '" + dir + "/" + tool + ".stdin'\n"
           "exit " + std::to_string(code) + "\n";
}
}  // namespace

StubTools::StubTools(const std::vector<std::string>& tools, int exit_code, bool isolated) {
    dir_ = makeTempDir("stubs");
    for (const auto& t : tools) setExitCode(t, exit_code);
    const char* p = std::getenv("PATH");
    old_path_ = p ? p : "";
    // Without isolation, /usr/bin and /bin follow the stubs so real tools still resolve; the
    // scripts call /bin/cat and /bin/mv by full path so they also run when PATH is isolated.
    std::string path = isolated ? dir_ : dir_ + ":/usr/bin:/bin";
    setenv("PATH", path.c_str(), 1);
}

StubTools::~StubTools() {
    setenv("PATH", old_path_.c_str(), 1);
    removeTree(dir_);
}

void StubTools::setExitCode(const std::string& tool, int code) {
    std::string path = dir_ + "/" + tool;
    writeFile(path, script(dir_, tool, code));
    // writeFile does not make the script executable, so the mode is set here.
    chmod(path.c_str(), 0755);
}

std::vector<std::vector<std::string>> StubTools::calls(const std::string& tool, size_t want,
                                                        int wait_ms) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        std::vector<std::vector<std::string>> out;
        std::istringstream in(readFile(dir_ + "/" + tool + ".args"));
        std::string line;
        while (std::getline(in, line)) {
            // Lines before the first marker are dropped, and an argument containing a newline
            // comes back split into several entries.
            if (line == "--call--") out.emplace_back();
            else if (!out.empty()) out.back().push_back(line);
        }
        // With want 0 the first read returns at once; a missing .args file reads as empty and
        // gives no calls.
        if (out.size() >= want || std::chrono::steady_clock::now() > until) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string StubTools::lastStdin(const std::string& tool) const {
    return readFile(dir_ + "/" + tool + ".stdin");
}
