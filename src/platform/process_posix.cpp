/*
 * Starts helper programs with posix_spawnp after onSearchPath has found them. Standard input goes
 * to a pipe fed by a writer thread or to /dev/null, standard output to a capture pipe or
 * /dev/null, and standard error to /dev/null. The child gets an empty signal mask and default
 * handling of SIGPIPE, SIGINT and SIGTERM. A waiting call reads captured output to end of file
 * before waitChild reaps the child; a non-waiting call leaves reaping to a detached thread.
 */
#include "platform/process.h"
#include "platform/sys_error.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/paths.h"

extern char** environ;

namespace platform {

namespace {

// Retries waitpid when a signal interrupts it, and returns the exit status for a normal exit or -1
// for death by signal or a failed wait.
int waitChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

}  // namespace

bool onSearchPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    std::string path = envVar("PATH");
    size_t i = 0;
    // An empty PATH element means the current folder, so ":/bin" checks "./name" and then
    // "/bin/name", and an unset PATH checks only "./name".
    while (i <= path.size()) {
        size_t j = path.find(':', i);
        if (j == std::string::npos) j = path.size();
        std::string dir = path.substr(i, j - i);
        if (dir.empty()) dir = ".";
        std::string full = dir + "/" + program;
        struct stat st {};
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0)
            return true;
        i = j + 1;
    }
    return false;
}

Result<ProcessResult> runHidden(const std::string& program, const std::vector<std::string>& args,
                                const ProcessOptions& opts) {
    // posix_spawnp reports a missing program only through the child's exit
    // (127) on some C libraries, so look it up first.
    if (!onSearchPath(program))
        return makeError("exec: \"" + program + "\": executable file not found in $PATH");

    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    // The pipes are close-on-exec so the parent's ends never reach the child; dup2 in the file
    // actions gives the child its ends without that flag.
    if (opts.stdin_text && ::pipe2(in_pipe, O_CLOEXEC) != 0) return makeError(sysErrorText(errno));
    bool capture = opts.wait && opts.capture_stdout;
    if (capture && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        if (in_pipe[0] >= 0) { ::close(in_pipe[0]); ::close(in_pipe[1]); }
        return makeError(sysErrorText(errno));
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (opts.stdin_text) posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (capture) posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Without this reset the child could inherit SIGPIPE ignored by ignoreBrokenPipe, or INT and
    // TERM blocked by blockStopSignals.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // Closing the parent's copies of the child ends lets the capture read see end of file once the
    // child exits, and makes the writer's writes fail instead of blocking once the child's input
    // closes.
    if (in_pipe[0] >= 0) ::close(in_pipe[0]);
    if (out_pipe[1] >= 0) ::close(out_pipe[1]);
    if (rc != 0) {
        if (in_pipe[1] >= 0) ::close(in_pipe[1]);
        if (out_pipe[0] >= 0) ::close(out_pipe[0]);
        return makeError("exec: \"" + program + "\": " + sysErrorText(rc));
    }

    if (opts.stdin_text) {
        // Written on its own thread so a child that writes a lot before it
        // reads cannot deadlock against us.
        std::thread writer([fd = in_pipe[1], text = *opts.stdin_text]() {
            size_t off = 0;
            while (off < text.size()) {
                ssize_t w = ::write(fd, text.data() + off, text.size() - off);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                off += static_cast<size_t>(w);
            }
            ::close(fd);
        });
        if (opts.wait) writer.join();
        else writer.detach();
    }

    ProcessResult res;
    if (!opts.wait) {
        std::thread([pid]() { waitChild(pid); }).detach();  // reap, never a zombie
        return res;
    }
    // Output is drained before waitChild is called, so a child that fills the pipe is never left
    // blocked waiting for a reader.
    if (capture) {
        char buf[4096];
        for (;;) {
            ssize_t r = ::read(out_pipe[0], buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            res.stdout_text.append(buf, static_cast<size_t>(r));
        }
        ::close(out_pipe[0]);
    }
    res.exit_code = waitChild(pid);
    return res;
}

}  // namespace platform
