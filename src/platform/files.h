// File metadata and directory listings with Unix-second times.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace platform {

struct FileStat {
    bool is_dir = false;
    bool is_regular = false;
    uint64_t size = 0;
    int64_t mtime = 0;      // Unix seconds
    int64_t mtime_ns = 0;   // nanoseconds within the second
};

struct DirEntry {
    std::string name;
    FileStat stat;
};

// Follows symbolic links. The error text of a missing path contains
// "no such file or directory"; isNotExist tells that case apart.
Result<FileStat> statPath(const std::string& path);
bool pathExists(const std::string& path);
// Entries of a folder (without "." and ".."), with their metadata; entries
// that vanish while listing are skipped.
Result<std::vector<DirEntry>> listDir(const std::string& dir);
// Removes a file; error text from the file system.
Status removeFile(const std::string& path);
// Renames without ever replacing an existing target (fails with "exists").
Status renameNoReplace(const std::string& from, const std::string& to);
bool isNotExistError(const std::string& error_text);

}  // namespace platform
