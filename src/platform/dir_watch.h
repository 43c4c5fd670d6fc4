// Change marks of folders: whether anything in a folder may have changed
// since it was last read, from the system's change notifications (inotify on
// Linux), so a listing of an unchanged folder can be reused without reading
// every file's details again. Where notifications cannot be trusted (network
// and FUSE file systems, folders holding symbolic links, no notification
// support) a folder always counts as changed.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

struct FolderMark {
    bool trusted = false;
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t generation = 0;
};

// Starts (or keeps) watching dir and returns its mark. Take it before
// reading the folder, so a change made during the read counts.
FolderMark folderMark(const std::string& dir);
// Whether dir is the same folder as when `mark` was taken and nothing in it
// changed since.
bool folderUnchanged(const std::string& dir, const FolderMark& mark);

}  // namespace platform
