// Files opened for streaming: creating a new file exclusively, sequential
// writes and reads through a caller's buffer, and moving a finished file into
// place without ever replacing what is already there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/result.h"

namespace platform {

// A file being written. Closed (and left in place) when dropped.
class OutFile {
public:
    // Creates a file that must not exist yet, with the given permission bits
    // (not narrowed by the umask).
    static Result<OutFile> createNew(const std::string& path, unsigned mode);
    OutFile(OutFile&& o) noexcept;
    OutFile& operator=(OutFile&& o) noexcept;
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    ~OutFile();

    // Writes every byte; the error text names the path and the system's reason.
    Status write(const char* data, size_t n);
    Status close();
    const std::string& path() const { return path_; }

private:
    OutFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

// A file being read.
class InFile {
public:
    static Result<InFile> open(const std::string& path);
    InFile(InFile&& o) noexcept;
    InFile& operator=(InFile&& o) noexcept;
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;
    ~InFile();

    // Bytes placed in buf, 0 at the end.
    Result<size_t> read(char* buf, size_t n);
    // Fills buf as far as the file allows (short only at the end).
    Result<size_t> readFull(char* buf, size_t n);
    // Size and kind of the open file.
    bool isRegular() const;
    uint64_t size() const;

private:
    InFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Moves a file to `to` without replacing an existing file there. Across file
// systems the content is copied and the source removed. On failure *taken
// tells whether the target name was already in use.
Status moveNoReplace(const std::string& from, const std::string& to, bool* taken);

}  // namespace platform
