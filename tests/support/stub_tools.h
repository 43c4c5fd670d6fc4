// Fake desktop tools for tests: scripts put first on PATH that record their
// arguments (one per line, in <dir>/<tool>.args, one block per call) and
// their standard input (<dir>/<tool>.stdin), then exit with a chosen status.
#pragma once
#include <string>
#include <vector>

class StubTools {
public:
    // The given tools come first on PATH while this object lives, before the
    // basic system folders; `isolated` leaves those out, so a tool the machine
    // has can be made missing by leaving it out of the list.
    explicit StubTools(const std::vector<std::string>& tools, int exit_code = 0,
                       bool isolated = false);
    ~StubTools();
    StubTools(const StubTools&) = delete;
    StubTools& operator=(const StubTools&) = delete;

    void setExitCode(const std::string& tool, int code);
    // Every call's arguments, in order; waits up to wait_ms for at least
    // `calls` calls to appear.
    std::vector<std::vector<std::string>> calls(const std::string& tool, size_t calls = 0,
                                                int wait_ms = 3000) const;
    std::string lastStdin(const std::string& tool) const;
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::string old_path_;
};
