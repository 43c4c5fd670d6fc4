// Upload intake: /upload and saveUpload. A body streams into a hidden
// temporary file (a spool) while SHA-256 runs over the same bytes; the
// finished spool is checked against the duplicate index, typed, moved under
// its stamped name into its type folder without replacing any file, and
// announced (hint, notification, last received item, clipboard for texts).
// The relay inbox and the desktop share hand their bodies to the same intake.
//
// /upload: POST, raw body (at most kUploadLimit bytes), item name in the
// X-Filename header (URL query escaped) or the query parameter "name",
// sender in X-Direction ("phone", "lan"; "wan" from the relay inbox). The
// answer is always status 200 with a JSON table: {ok,type,saved,path},
// {ok,dup,saved} or {ok:false,error}.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/json_rules.h"
#include "core/result.h"
#include "http/message.h"
#include "store/naming.h"
#include "store/storage_layout.h"

inline constexpr uint64_t kUploadLimit = 2147483648ull;  // 2 GiB
inline constexpr const char* kPayloadTooLarge = "payload too large";

// A finished spool: a hidden temporary file with the hash, first bytes and
// size of its content. The file is removed when the item is dropped unless
// saveUploadFile took it (or release() was called).
class SpooledItem {
public:
    SpooledItem() = default;
    SpooledItem(SpooledItem&& o) noexcept;
    SpooledItem& operator=(SpooledItem&& o) noexcept;
    SpooledItem(const SpooledItem&) = delete;
    SpooledItem& operator=(const SpooledItem&) = delete;
    ~SpooledItem();

    const std::string& path() const { return path_; }
    const std::string& hash() const { return hash_; }
    const std::string& head() const { return head_; }  // up to kSniffBytes
    uint64_t size() const { return size_; }
    // Gives up the file (it is no longer removed) and returns its path.
    std::string release();

private:
    friend class UploadSpool;
    friend Result<SpooledItem> adoptSpooledFile(const std::string& path);
    std::string path_, hash_, head_;
    uint64_t size_ = 0;
};

// Writes a body into a new hidden file, hashing as it goes (on a task of its
// own once the body is large, so hashing overlaps with receiving). Its
// memory is a few fixed buffers, whatever the size of the body.
class UploadSpool {
public:
    // A new hidden file in dir (created with its parents when missing).
    static Result<UploadSpool> create(const std::string& dir, uint64_t limit = kUploadLimit);
    UploadSpool(UploadSpool&&) noexcept;
    UploadSpool& operator=(UploadSpool&&) = delete;
    ~UploadSpool();  // removes the file unless finish() handed it over

    // "payload too large" once more than `limit` bytes came; otherwise the
    // file system's error text when the write fails.
    Status write(const char* data, size_t n);
    // The same without a copy: fill buffer() (at most *capacity bytes), then
    // commit the number of bytes placed there. A spool is fed either way,
    // not both.
    char* buffer(size_t* capacity);
    Status commit(size_t n);
    Result<SpooledItem> finish();
    uint64_t size() const;

private:
    struct State;
    explicit UploadSpool(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

// Takes over an existing file (for instance one a download wrote): hashes it
// once and returns it as a spooled item.
Result<SpooledItem> adoptSpooledFile(const std::string& path);

// Streams a request body into a spool in dir. Unreadable bodies (connection
// lost, time-out) and bodies over the limit give "payload too large"; a
// failed write gives the file system's error text.
Result<SpooledItem> spoolBody(http::BodyReader& body, const std::string& dir,
                              uint64_t limit = kUploadLimit);

// The folder where /upload spools its bodies (the receive directory, so the
// final move stays on one file system).
std::string uploadSpoolDir();

// Stores a spooled item received under `name` from `direction` and returns
// the answer of /upload. Takes the item: its file is moved into place or
// removed.
Json saveUploadFile(SpooledItem item, const std::string& name, const std::string& direction);
// The same for content held in memory (texts).
Json saveUpload(std::string_view bytes, const std::string& name, const std::string& direction);

// Texts up to this size are kept whole for the clipboard and the last
// received item; a larger text file is stored and announced like any other.
inline constexpr uint64_t kTextKeepLimit = 16ull << 20;

void uploadHandler(http::Request& req, http::Response& res);
