/*
 * Reports volume capacity through statvfs and totals the byte sizes found in a folder tree.
 * volumeSpace multiplies block counts by the fragment size. treeSize takes folders from a work
 * list, opening one at a time, and adds the size of every entry that is not a folder, measured
 * without following links.
 */
#include "platform/disk.h"
#include "platform/sys_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

Result<VolumeSpace> volumeSpace(const std::string& path) {
    struct statvfs vs {};
    if (::statvfs(path.c_str(), &vs) != 0) return makeError("statvfs " + path + ": " + sysErrorText(errno));
    VolumeSpace out;
    // Block counts are in units of f_frsize, with f_bsize used when that is 0. Example: 1000
    // blocks of 4096 bytes give a total of 4096000.
    uint64_t unit = vs.f_frsize ? vs.f_frsize : vs.f_bsize;
    out.total = static_cast<uint64_t>(vs.f_blocks) * unit;
    // f_bavail rather than f_bfree, so blocks reserved for the superuser are not counted as free.
    out.free = static_cast<uint64_t>(vs.f_bavail) * unit;
    return out;
}

uint64_t treeSize(const std::string& dir) {
    uint64_t total = 0;
    // Iterative walk with one open folder at a time, so deep trees cannot
    // exhaust file descriptors or the stack.
    std::vector<std::string> pending{dir};
    while (!pending.empty()) {
        std::string cur = std::move(pending.back());
        pending.pop_back();
        int dfd = ::open(cur.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) continue;
        DIR* d = ::fdopendir(dfd);
        if (!d) {
            ::close(dfd);
            continue;
        }
        while (struct dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            struct stat st {};
            // Entries that cannot be examined are skipped without ending the walk;
            // AT_SYMLINK_NOFOLLOW makes a link add its own size.
            if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode))
                pending.push_back(cur + "/" + e->d_name);
            else
                total += static_cast<uint64_t>(st.st_size);
        }
        ::closedir(d);
    }
    return total;
}

}  // namespace platform
