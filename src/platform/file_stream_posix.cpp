/*
 * Implements streaming file handles over raw descriptors and a move that never overwrites an
 * existing target. OutFile and InFile each own one descriptor, hand it over on move by setting the
 * source to -1, and close it on destruction. moveNoReplace tries an atomic no-replace rename, then
 * a hard link plus unlink, and on a cross-device error falls back to copyNoReplace, which streams
 * the file through InFile and OutFile into a hidden temporary file and links that into place.
 */
#include "platform/file_stream.h"
#include "platform/sys_error.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {

namespace {

std::string errText(int err) { return sysErrorText(err); }

// Parent folder for the temporary copy: "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
std::string dirOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies from into a new hidden file beside `to`, then links it into place.
Status copyNoReplace(const std::string& from, const std::string& to, bool* taken) {
    // The process id plus this counter keeps temporary names distinct between concurrent moves,
    // both within this process and across processes.
    static std::atomic<unsigned> seq{0};
    auto in = InFile::open(from);
    if (!in) return Error{in.error()};
    std::string tmp = dirOf(to) + "/.ferrolink-move-" + std::to_string(::getpid()) + "-" +
                      std::to_string(seq.fetch_add(1));
    auto out = OutFile::createNew(tmp, 0644);
    if (!out) return Error{out.error()};
    constexpr size_t kChunk = 256 * 1024;
    std::unique_ptr<char[]> buf(new char[kChunk]);
    for (;;) {
        auto r = in->read(buf.get(), kChunk);
        // A read error is turned into a Status, so read and write failures share the cleanup
        // below; the final zero-byte read writes nothing and succeeds.
        Status st = r ? out->write(buf.get(), *r) : Status(Error{r.error()});
        if (!st) {
            (void)out->close();
            ::unlink(tmp.c_str());
            return st;
        }
        if (*r == 0) break;
    }
    Status closed = out->close();
    if (!closed) {
        ::unlink(tmp.c_str());
        return closed;
    }
    // link fails with EEXIST when the target exists, which keeps the no-replace rule. The
    // temporary name is removed either way, and the source is unlinked only after a successful
    // link.
    if (::link(tmp.c_str(), to.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        *taken = err == EEXIST;
        return makeError("rename " + to + ": " + errText(err));
    }
    ::unlink(tmp.c_str());
    ::unlink(from.c_str());
    return Status::ok();
}

}  // namespace

Result<OutFile> OutFile::createNew(const std::string& path, unsigned mode) {
    // O_EXCL with O_CREAT fails when anything already exists at path, a symbolic link included.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return makeError("open " + path + ": " + errText(errno));
    ::fchmod(fd, mode);
    return OutFile(fd, path);
}

OutFile::OutFile(OutFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }

OutFile& OutFile::operator=(OutFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        o.fd_ = -1;
    }
    return *this;
}

OutFile::~OutFile() {
    if (fd_ >= 0) ::close(fd_);
}

Status OutFile::write(const char* data, size_t n) {
    if (fd_ < 0) return makeError("write " + path_ + ": file already closed");
    size_t off = 0;
    while (off < n) {
        ssize_t w = ::write(fd_, data + off, n - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return makeError("write " + path_ + ": " + errText(errno));
        }
        // write may accept fewer bytes than asked, so the loop resumes at off until all n bytes
        // are written.
        off += static_cast<size_t>(w);
    }
    return Status::ok();
}

Status OutFile::close() {
    if (fd_ < 0) return Status::ok();
    int r = ::close(fd_);
    // fd_ is marked closed before the result is checked, so a failed close is never retried and
    // the destructor does nothing more.
    fd_ = -1;
    // Delayed write errors (NFS, quotas) show up here.
    if (r != 0 && errno != EINTR) return makeError("close " + path_ + ": " + errText(errno));
    return Status::ok();
}

Result<InFile> InFile::open(const std::string& path) {
    // Non-blocking, so a pipe or device met where a file was expected cannot
    // hold the caller; regular files read as usual.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return makeError("open " + path + ": " + errText(errno));
    return InFile(fd);
}

InFile::InFile(InFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

InFile& InFile::operator=(InFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

InFile::~InFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<size_t> InFile::read(char* buf, size_t n) {
    for (;;) {
        ssize_t r = ::read(fd_, buf, n);
        if (r >= 0) return static_cast<size_t>(r);
        if (errno != EINTR) return makeError("read: " + errText(errno));
    }
}

// Repeats read until n bytes arrive or the file ends; on a read error the bytes already gathered
// are dropped and only the error is returned.
Result<size_t> InFile::readFull(char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        auto r = read(buf + got, n - got);
        if (!r) return r;
        if (*r == 0) break;
        got += *r;
    }
    return got;
}

bool InFile::isRegular() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

uint64_t InFile::size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

Status moveNoReplace(const std::string& from, const std::string& to, bool* taken) {
    *taken = false;
    // RENAME_NOREPLACE makes the kernel refuse an existing target atomically.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return Status::ok();
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // File systems without RENAME_NOREPLACE: a hard link refuses an
        // existing target the same way.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return Status::ok();
        }
        err = errno;
    }
    // EXDEV means the two paths are on different file systems, where neither rename nor link can
    // work.
    if (err == EXDEV) return copyNoReplace(from, to, taken);
    *taken = err == EEXIST;
    return makeError("rename " + to + ": " + errText(err));
}

}  // namespace platform
