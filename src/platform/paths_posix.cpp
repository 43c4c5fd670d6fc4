/*
 * Implements the path and file helpers on POSIX systems. Lookups read environment variables, the
 * password database, the host name and the /proc/self/exe link, and return an empty string when
 * they fail. File operations return Status or Result with an error text built from errno through
 * sysErrorText. writeFileAtomic uses joinPath to build a temporary name beside the target and then
 * renames it, and makeDirs walks the path one component at a time.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/sys_error.h"
#include <filesystem>
#include <string>

namespace platform {

namespace {
std::string errText(int err) { return sysErrorText(err); }
}

std::string envVar(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// HOME wins when it is set and non-empty; otherwise the reentrant password-database lookup for the
// real user id fills pw, with buf holding its strings.
std::string homeDir() {
    std::string h = envVar("HOME");
    if (!h.empty()) return h;
    struct passwd pw {};
    struct passwd* out = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &out) == 0 && out && out->pw_dir)
        return out->pw_dir;
    return {};
}

std::string hostName() {
    // The buffer is zeroed and gethostname gets one byte less than its size, so the last byte
    // stays a terminator even when the name is cut.
    char buf[256] = {0};
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::string executablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string tempDir() {
    std::string t = envVar("TMPDIR");
    return t.empty() ? "/tmp" : t;
}

std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    std::string out(a);
    // Exactly one separator joins the parts, so ("/tmp/", "//x") gives "/tmp/x", and an empty a
    // returns b unchanged.
    if (out.back() != '/') out.push_back('/');
    while (!b.empty() && b.front() == '/') b.remove_prefix(1);
    out.append(b);
    return out;
}

Status makeDirs(const std::string& dir, unsigned mode) {
    if (dir.empty()) return makeError("mkdir: empty path");
    std::string cur;
    size_t i = 0;
    // Each pass stats the prefix up to the next '/', so "a/b/c" checks "a", then "a/b", then
    // "a/b/c"; a leading '/' gives an empty prefix, which is skipped.
    while (i <= dir.size()) {
        size_t j = dir.find('/', i);
        if (j == std::string::npos) j = dir.size();
        cur = dir.substr(0, j);
        if (!cur.empty()) {
            struct stat st {};
            if (::stat(cur.c_str(), &st) != 0) {
                // EEXIST is accepted because another process may create the folder between the
                // stat and the mkdir.
                if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST)
                    return makeError("mkdir " + cur + ": " + errText(errno));
            } else if (!S_ISDIR(st.st_mode)) {
                return makeError("mkdir " + cur + ": not a directory");
            }
        }
        i = j + 1;
    }
    return Status::ok();
}

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
    // The pid and this per-process counter keep temporary names apart across processes and
    // concurrent calls, and O_EXCL below refuses any file that already has the name.
    static std::atomic<unsigned> seq{0};
    std::string dir = std::filesystem::path(path).parent_path().string();
    std::string tmp = joinPath(dir.empty() ? "." : dir,
                               "." + std::filesystem::path(path).filename().string() + ".tmp" +
                                   std::to_string(getpid()) + "_" + std::to_string(seq.fetch_add(1)));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return makeError("open " + tmp + ": " + errText(errno));
    ::fchmod(fd, mode);  // not narrowed by the umask
    size_t off = 0;
    while (off < data.size()) {
        ssize_t w = ::write(fd, data.data() + off, data.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return makeError("write " + path + ": " + errText(err));
        }
        off += static_cast<size_t>(w);
    }
    // fsync runs before rename so the content is on disk before the name points to it; on every
    // failure path the temporary file is unlinked.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return makeError("write " + path + ": " + errText(err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return makeError("rename " + path + ": " + errText(err));
    }
    return Status::ok();
}

Result<std::string> readSmallFile(const std::string& path, size_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return makeError("open " + path + ": " + errText(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return makeError("read " + path + ": " + errText(err));
        }
        if (r == 0) break;
        out.append(buf, static_cast<size_t>(r));
        // The limit is checked after each 64 KiB chunk, so a file of exactly max_bytes is accepted
        // and anything larger fails.
        if (out.size() > max_bytes) {
            ::close(fd);
            return makeError("read " + path + ": file too large");
        }
    }
    ::close(fd);
    return out;
}

Status setMode(const std::string& path, unsigned mode) {
    if (::chmod(path.c_str(), mode) != 0) return makeError("chmod " + path + ": " + errText(errno));
    return Status::ok();
}

}  // namespace platform
