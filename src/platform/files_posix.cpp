/*
 * Implements the metadata and folder helpers on POSIX calls. Each struct stat becomes a FileStat
 * through one helper, and errors are worded as an operation, the path and the system's reason.
 * statPath and listDir follow symbolic links. renameNoReplace prefers the atomic no-replace rename
 * and falls back to a hard link plus unlink.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sys_error.h"

namespace platform {

namespace {
std::string errText(int err) { return sysErrorText(err); }
FileStat fromStat(const struct stat& st) {
    FileStat f;
    f.is_dir = S_ISDIR(st.st_mode);
    f.is_regular = S_ISREG(st.st_mode);
    f.size = static_cast<uint64_t>(st.st_size);
    // st_mtim carries seconds and nanoseconds separately, so one stat fills both FileStat time
    // fields.
    f.mtime = st.st_mtim.tv_sec;
    f.mtime_ns = st.st_mtim.tv_nsec;
    return f;
}
}  // namespace

Result<FileStat> statPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return makeError("stat " + path + ": " + errText(errno));
    return fromStat(st);
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

Result<std::vector<DirEntry>> listDir(const std::string& dir) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return makeError("open " + dir + ": " + errText(errno));
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        int err = errno;
        ::close(dfd);
        return makeError("open " + dir + ": " + errText(err));
    }
    std::vector<DirEntry> out;
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        // Flags 0 follow links, so a link reports its target. An entry that vanished, or a link
        // whose target is missing, fails here and is left out.
        if (::fstatat(dfd, e->d_name, &st, 0) != 0) continue;
        out.push_back({e->d_name, fromStat(st)});
    }
    ::closedir(d);
    return out;
}

Status removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return makeError("remove " + path + ": " + errText(errno));
    return Status::ok();
}

Status renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return Status::ok();
    // After the link succeeds, the file has both names until from is unlinked.
    if (errno == EINVAL || errno == ENOSYS) {
        // File systems without RENAME_NOREPLACE: a hard link fails on an
        // existing target the same way.
        if (::link(from.c_str(), to.c_str()) != 0) return makeError("rename " + to + ": " + errText(errno));
        ::unlink(from.c_str());
        return Status::ok();
    }
    return makeError("rename " + to + ": " + errText(errno));
}

bool isNotExistError(const std::string& error_text) {
    // Decides by the error text alone, so it recognises only messages whose reason carries the
    // system's wording for a missing path.
    return error_text.find("no such file or directory") != std::string::npos;
}

}  // namespace platform
