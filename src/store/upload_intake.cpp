/*
 * Turns an uploaded body into a stored item. UploadSpool writes bytes into a hidden .part file and
 * hashes them: first with its own ContentHasher over one chunk buffer, then, past 4 MiB, by
 * handing that hasher to a HashPipeline and filling and submitting its slots. finish() closes the
 * file and returns a SpooledItem, which owns the file and removes it when dropped unless release()
 * was called. saveUploadFile checks the hash against the duplicate index, types the item by name
 * and first bytes, moves it under a stamped name without replacing anything, records the hash and
 * announces the item. uploadHandler, saveUpload and adoptSpooledFile all produce a SpooledItem to
 * store.
 */
#include "store/upload_intake.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/config.h"
#include "core/hint.h"
#include "core/tasks.h"
#include "core/text.h"
#include "desktop/notify.h"
#include "desktop/shell.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "send/pull_records.h"
#include "store/duplicate_index.h"
#include "store/hash_pipeline.h"

namespace {

constexpr size_t kChunk = 256 * 1024;           // one read of a body
// 4u << 20 is 4 MiB. commit switches modes once the running size reaches it, so the first 4 MiB
// are hashed inline.
constexpr uint64_t kPipelineAfter = 4u << 20;   // bodies this large hash on a task of their own
constexpr size_t kPipelineSlots = 4;
constexpr size_t kPipelineSlotSize = 1u << 20;
// Caps the "_n" suffix search so a folder full of names with the same stamp cannot keep the loop
// going without end.
constexpr int kMaxNameTries = 10000;

DuplicateIndex& dupIndex() {
    // One index for the whole process, built on first use with 4096 passed to its constructor.
    static DuplicateIndex index(4096);
    return index;
}

Json failure(const std::string& text) { return jsonTable({{"ok", false}, {"error", text}}); }

std::string baseName(const std::string& path) {
    // Both '/' and '\\' count as separators.
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string spoolName() {
    static std::atomic<uint64_t> seq{0};
    // The tag is fixed at the first call and seq increments atomically, so concurrent spools in
    // one process get distinct names.
    static const std::string tag = std::to_string(std::time(nullptr));
    return ".ferrolink-upload-" + tag + "-" + std::to_string(seq.fetch_add(1)) + ".part";
}

// The text of a stored text item for the clipboard and the last received
// record (whole up to kTextKeepLimit), and its preview for hint and card.
void readStoredText(const std::string& path, uint64_t size, std::string* whole, std::string* preview) {
    if (size <= kTextKeepLimit) {
        auto text = platform::readSmallFile(path, kTextKeepLimit);
        // If the read fails, *whole keeps what the caller passed in, and the preview is made from
        // that.
        if (text) *whole = std::move(*text);
        *preview = textPreview(*whole);
        return;
    }
    // A large text file: the preview comes from its beginning.
    auto f = platform::InFile::open(path);
    if (!f) return;
    std::string head(4096, '\0');
    auto n = f->readFull(head.data(), head.size());
    // A failed read leaves an empty head rather than 4096 NUL bytes.
    head.resize(n ? *n : 0);
    std::string t = trimSpace(head);
    *preview = t.size() <= 100 ? t + "..." : textPreview(t);
}

void announce(const std::string& full_path, const std::string& stored, const std::string& type,
              uint64_t size, const std::string& direction) {
    std::string sender = senderLabel(direction);
    std::string body;
    if (type == "text") {
        std::string preview;
        readStoredText(full_path, size, &body, &preview);
        std::string hint = "刚刚收到文字 · " + sender + "：「" + preview + "」";
        // Only texts kept whole go to the clipboard. body is captured by value, so the task keeps
        // its own copy after this call returns.
        if (clipSyncEnabled() && size <= kTextKeepLimit) {
            startTask("clip-copy", [body]() { copyToClipboard(body); });
            noteClipSync(body);
            hint += "。已复制到剪贴板";
        }
        setUIHint(hint);
        notify("手机发来文字", preview);
    } else {
        std::string label = typeLabel(type);
        setUIHint("刚刚收到" + label + " · " + sender + "：「" + stored + "」。点预览可在 Finder 中显示");
        notify("手机发来" + label, stored);
    }
    // body stays empty for non-text items and for texts over kTextKeepLimit, because
    // readStoredText fills it only for small texts.
    setLastReceived(full_path, stored, type, body);
}

}  // namespace

// ---- spooled items ----

SpooledItem::SpooledItem(SpooledItem&& o) noexcept
    : path_(std::move(o.path_)), hash_(std::move(o.hash_)), head_(std::move(o.head_)), size_(o.size_) {
    // Clearing the source path keeps the moved-from item's destructor from removing the file this
    // item now owns.
    o.path_.clear();
}

SpooledItem& SpooledItem::operator=(SpooledItem&& o) noexcept {
    if (this != &o) {
        // The file this item held is removed before it takes over the other item's file.
        if (!path_.empty()) (void)platform::removeFile(path_);
        path_ = std::move(o.path_);
        hash_ = std::move(o.hash_);
        head_ = std::move(o.head_);
        size_ = o.size_;
        o.path_.clear();
    }
    return *this;
}

SpooledItem::~SpooledItem() {
    if (!path_.empty()) (void)platform::removeFile(path_);
}

std::string SpooledItem::release() {
    std::string p = std::move(path_);
    // A moved-from string is not guaranteed to be empty, so it is cleared explicitly and the
    // destructor then sees no file.
    path_.clear();
    return p;
}

// current points either into own or into a pipeline slot. pending counts bytes that write() placed
// there but has not yet committed.
struct UploadSpool::State {
    explicit State(platform::OutFile f) : file(std::move(f)) {}
    platform::OutFile file;
    std::unique_ptr<ContentHasher> hasher;   // until the pipeline takes it over
    std::unique_ptr<HashPipeline> pipeline;  // once the body is large
    std::unique_ptr<char[]> own;             // the one buffer before that
    char* current = nullptr;                 // handed out by buffer()
    size_t pending = 0;                      // bytes write() placed there, not yet committed
    std::string head;
    uint64_t size = 0;
    uint64_t limit = 0;
    bool handed_over = false;
};

UploadSpool::UploadSpool(std::unique_ptr<State> s) : s_(std::move(s)) {}
UploadSpool::UploadSpool(UploadSpool&& o) noexcept : s_(std::move(o.s_)) {}

UploadSpool::~UploadSpool() {
    // A moved-from spool has no state, and a finished one has handed its file to the SpooledItem.
    if (!s_ || s_->handed_over) return;
    std::string path = s_->file.path();
    (void)s_->file.close();
    (void)platform::removeFile(path);
}

Result<UploadSpool> UploadSpool::create(const std::string& dir, uint64_t limit) {
    (void)platform::makeDirs(dir, 0755);
    auto f = platform::OutFile::createNew(platform::joinPath(dir, spoolName()), 0644);
    if (!f) return Error{f.error()};
    auto s = std::make_unique<State>(std::move(*f));
    s->hasher = std::make_unique<ContentHasher>();
    s->limit = limit;
    return UploadSpool(std::move(s));
}

char* UploadSpool::buffer(size_t* capacity) {
    // A buffer is kept until commit gives it up. In pipeline mode each commit submits the slot, so
    // the next call acquires a fresh one.
    if (!s_->current) {
        if (s_->pipeline) {
            s_->current = s_->pipeline->acquire();
        } else {
            if (!s_->own) s_->own.reset(new char[kChunk]);
            s_->current = s_->own.get();
        }
    }
    *capacity = s_->pipeline ? s_->pipeline->slotSize() : kChunk;
    return s_->current;
}

Status UploadSpool::commit(size_t n) {
    if (n == 0) return Status::ok();
    // The check is written as limit - size so no sum can overflow. size never exceeds limit, so
    // the subtraction cannot wrap. For example, with 100 bytes left, n = 200 is refused and
    // nothing is written.
    if (n > s_->limit - s_->size) return makeError(kPayloadTooLarge);
    char* buf = s_->current;
    // Collects the first kSniffBytes bytes across calls, for typing the item later.
    if (s_->head.size() < kSniffBytes) s_->head.append(buf, std::min(n, kSniffBytes - s_->head.size()));
    // The bytes reach the file before the hash. A failed write returns before size or hash change.
    Status st = s_->file.write(buf, n);
    if (!st) return st;
    s_->size += n;
    if (s_->pipeline) {
        // The slot now belongs to the hashing task and must not be touched again. Clearing current
        // makes buffer() acquire another slot.
        s_->pipeline->submit(buf, n);
        s_->current = nullptr;
        return Status::ok();
    }
    s_->hasher->update(buf, n);
    // Example: with 256 KiB commits, the 16th commit brings size to 4 MiB. That chunk is still
    // hashed here, and later chunks go through the pipeline.
    if (s_->size >= kPipelineAfter) {
        s_->pipeline = std::make_unique<HashPipeline>(std::move(s_->hasher), kPipelineSlots, kPipelineSlotSize);
        // own is freed, so a caller must call buffer() again rather than reuse the old pointer.
        s_->own.reset();
        s_->current = nullptr;
    }
    return Status::ok();
}

Status UploadSpool::write(const char* data, size_t n) {
    // pending is counted as well, because those bytes are not in size yet but will be committed.
    if (n > s_->limit - s_->size - s_->pending) return makeError(kPayloadTooLarge);
    // Small pieces (a download's callbacks) are gathered into whole buffers.
    while (n > 0) {
        size_t cap = 0;
        char* buf = buffer(&cap);
        // Fills the rest of the current buffer. A full buffer is committed whole, and the next
        // bytes start a new one.
        size_t m = std::min(cap - s_->pending, n);
        std::memcpy(buf + s_->pending, data, m);
        s_->pending += m;
        data += m;
        n -= m;
        if (s_->pending == cap) {
            s_->pending = 0;
            Status st = commit(cap);
            if (!st) return st;
        }
    }
    return Status::ok();
}

// Includes bytes that are still buffered and not yet in the file.
uint64_t UploadSpool::size() const { return s_->size + s_->pending; }

Result<SpooledItem> UploadSpool::finish() {
    // A partly filled buffer left by write() is committed first, so the file and the hash cover
    // the whole body.
    if (s_->pending) {
        size_t n = s_->pending;
        s_->pending = 0;
        Status put = commit(n);
        if (!put) return Error{put.error()};
    }
    Status st = s_->file.close();
    if (!st) return Error{st.error()};
    SpooledItem item;
    item.path_ = s_->file.path();
    // The digest comes from whichever hasher is active: the pipeline after the 4 MiB switch, the
    // inline hasher before it.
    item.hash_ = s_->pipeline ? s_->pipeline->hexDigest() : s_->hasher->hexDigest();
    item.head_ = std::move(s_->head);
    item.size_ = s_->size;
    // Set after the item takes the path, so the spool's destructor leaves the file alone.
    s_->handed_over = true;
    return item;
}

Result<SpooledItem> adoptSpooledFile(const std::string& path) {
    auto f = platform::InFile::open(path);
    if (!f) return Error{f.error()};
    SpooledItem item;
    item.path_ = path;  // owned from here on, removed on every way out
    ContentHasher hasher;
    std::unique_ptr<char[]> buf(new char[kChunk]);
    for (;;) {
        auto r = f->read(buf.get(), kChunk);
        if (!r) return Error{"read " + path + ": " + r.error()};
        // A zero-byte read marks the end of the file.
        if (*r == 0) break;
        if (item.head_.size() < kSniffBytes)
            item.head_.append(buf.get(), std::min(*r, kSniffBytes - item.head_.size()));
        hasher.update(buf.get(), *r);
        item.size_ += *r;
    }
    item.hash_ = hasher.hexDigest();
    return item;
}

Result<SpooledItem> spoolBody(http::BodyReader& body, const std::string& dir, uint64_t limit) {
    // A declared length over the limit is refused before any file is created. Bodies with no
    // declared length are checked by commit as they stream in.
    if (auto announced = body.contentLength(); announced && *announced > limit)
        return makeError(kPayloadTooLarge);
    auto spool = UploadSpool::create(dir, limit);
    if (!spool) return Error{spool.error()};
    for (;;) {
        size_t cap = 0;
        char* buf = spool->buffer(&cap);
        // Whole buffers: fewer hand-overs to the hashing task.
        size_t got = 0;
        bool end = false;
        // Reads until the buffer is full or the body ends, so commit receives whole buffers except
        // the last one.
        while (got < cap && !end) {
            auto r = body.read(buf + got, cap - got);
            // A read error is reported as kPayloadTooLarge, so uploadHandler also closes the
            // connection in that case.
            if (!r) return makeError(kPayloadTooLarge);
            if (*r == 0) end = true;
            got += *r;
        }
        // The last buffer may be partly filled or empty. commit(0) does nothing.
        Status st = spool->commit(got);
        if (!st) return Error{st.error()};
        if (end) return spool->finish();
    }
}

std::string uploadSpoolDir() { return recvDir(); }

// ---- the intake ----

Json saveUploadFile(SpooledItem item, const std::string& raw_name, const std::string& direction) {
    std::string name = safeName(raw_name);

    // A hash already stored at a path that still exists ends the call early. The item is dropped
    // on return, which removes its spool file, and the earlier name is answered.
    auto earlier = dupIndex().checkBeforeStore(
        item.hash(), [](const std::string& p) { return platform::pathExists(p); });
    if (earlier) return jsonTable({{"ok", true}, {"dup", true}, {"saved", baseName(*earlier)}});

    std::string type = classify(name);
    // Only names classified as plain "file" are sniffed. Any other type from the name is kept,
    // whatever the content.
    if (type == "file") {
        std::string sniffed = sniffBytes(item.head());
        if (!sniffed.empty()) type = sniffed;
    }
    std::string dir = platform::joinPath(recvDir(), type);
    (void)platform::makeDirs(dir, 0755);

    // Never replace a stored file: a second item that wants the same name in
    // the same second gets the next free "_n" suffix.
    std::string stamp = localStamp(std::time(nullptr));
    std::string stored, full_path, last_error;
    // Each try asks storedName for suffix n. moveNoReplace reports through taken whether the
    // target existed. Any other error stops the search at once, and if every name is taken the
    // last error is answered.
    for (int n = 1; n <= kMaxNameTries; ++n) {
        std::string candidate = storedName(name, type, stamp, n);
        std::string target = platform::joinPath(dir, candidate);
        bool taken = false;
        Status st = platform::moveNoReplace(item.path(), target, &taken);
        if (st) {
            (void)item.release();
            stored = candidate;
            full_path = target;
            break;
        }
        last_error = st.error();
        if (!taken) break;
    }
    if (stored.empty()) return failure(last_error);

    // The hash is recorded only after the move, so the index points at the final path.
    dupIndex().record(item.hash(), full_path);
    announce(full_path, stored, type, item.size(), direction);
    return jsonTable({{"ok", true}, {"type", type}, {"saved", stored}, {"path", full_path}});
}

Json saveUpload(std::string_view bytes, const std::string& name, const std::string& direction) {
    auto spool = UploadSpool::create(uploadSpoolDir());
    if (!spool) return failure(spool.error());
    Status st = spool->write(bytes.data(), bytes.size());
    if (!st) return failure(st.error());
    auto item = spool->finish();
    if (!item) return failure(item.error());
    return saveUploadFile(std::move(*item), name, direction);
}

void uploadHandler(http::Request& req, http::Response& res) {
    if (req.method != "POST") {
        http::writeJSON(res, failure("method not allowed"));
        return;
    }
    std::string name = resolveUploadName(req.header("X-Filename"), req.query("name"),
                                         localClock(std::time(nullptr)));
    // With no body reader, an empty item is stored under the name.
    if (!req.body) {
        http::writeJSON(res, saveUpload({}, name, req.header("X-Direction")));
        return;
    }
    Result<SpooledItem> item = spoolBody(*req.body, uploadSpoolDir());
    if (!item) {
        // An unread rest of the body is not worth skipping.
        if (item.error() == kPayloadTooLarge) res.close_connection = true;
        http::writeJSON(res, failure(item.error()));
        return;
    }
    http::writeJSON(res, saveUploadFile(std::move(*item), name, req.header("X-Direction")));
}
