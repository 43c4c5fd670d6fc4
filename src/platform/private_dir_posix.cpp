/*
 * Checks a folder with lstat, so a symbolic link is reported as not a folder instead of being
 * followed. It then requires the effective user as owner and no group or other write bit.
 */
#include "platform/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys_error.h"

namespace platform {

Status checkPrivateDir(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return makeError("stat " + dir + ": " + sysErrorText(errno));
    if (!S_ISDIR(st.st_mode)) return makeError(dir + ": not a folder");
    if (st.st_uid != ::geteuid()) return makeError(dir + ": owned by another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return makeError(dir + ": writable by other users");
    return Status::ok();
}

}  // namespace platform
