// Starting helper programs: by bare name from the search path, with an
// argument vector (never through a shell), without a console window, and
// with standard streams on the null device unless asked otherwise.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace platform {

struct ProcessOptions {
    bool wait = false;                       // wait for the exit
    std::optional<std::string> stdin_text;   // fed to standard input, then closed
    bool capture_stdout = false;             // collected when waiting
};

struct ProcessResult {
    int exit_code = 0;        // valid when waited
    std::string stdout_text;  // when captured
};

// Fails when the program cannot be started (e.g. not found). When waiting, an
// exit by signal gives exit_code -1.
Result<ProcessResult> runHidden(const std::string& program, const std::vector<std::string>& args,
                                const ProcessOptions& opts = {});

// Whether a program of that name is on the search path.
bool onSearchPath(const std::string& program);

}  // namespace platform
