/*
 * Listings use two caches. A folder's last listing is reused while the platform reports no change
 * in it. Per-file facts (type and preview) are keyed by folder and name and stay valid while size
 * and both modification-time fields match. listFiles tries the listing cache, then readFolder
 * tries the facts cache and learns the rest. listReceived and listTopc build on listFiles.
 */
#include "store/listings.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/config.h"
#include "platform/dir_watch.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "send/pull_records.h"
#include "store/naming.h"
#include "store/storage_layout.h"

namespace {

// What a file's name and content say about it, valid while its size and
// modification time stay the same.
struct Facts {
    uint64_t size = 0;
    int64_t mtime = 0;
    int64_t mtime_ns = 0;
    std::string type;
    std::shared_ptr<const std::string> preview;  // null: none
};

// Previews are kept up to this many bytes in all; beyond it they are read
// from disk on each listing instead.
constexpr size_t kPreviewCacheBudget = 64u << 20;

std::mutex g_facts_mu;
std::unordered_map<std::string, std::unordered_map<std::string, Facts>> g_facts;  // folder -> name -> facts
// Sum of the preview sizes held in g_facts over all folders; it changes only under g_facts_mu
// while a folder's cache is rebuilt.
size_t g_preview_bytes = 0;

// A folder's last listing, reused while the system reports no change in it.
struct FolderListing {
    platform::FolderMark mark;
    std::vector<fileInfo> rows;
};
constexpr size_t kListingPreviewBudget = 16u << 20;  // previews a kept listing may hold

std::mutex g_listings_mu;
std::unordered_map<std::string, std::shared_ptr<const FolderListing>> g_listings;

bool sameFile(const Facts& f, const platform::FileStat& st) {
    return f.size == st.size && f.mtime == st.mtime && f.mtime_ns == st.mtime_ns;
}

// The extension gives the type. Only a "file" is refined by sniffPath, so a file already typed by
// its extension is never sniffed. A text of 1 to 16383 bytes gets its whole content as preview.
Facts learnFacts(const std::string& folder, const platform::DirEntry& e) {
    Facts f{e.stat.size, e.stat.mtime, e.stat.mtime_ns, classify(e.name), nullptr};
    // Only regular files are opened: a pipe or device would block or never end.
    if (!e.stat.is_regular) return f;
    std::string path = platform::joinPath(folder, e.name);
    if (f.type == "file") {
        std::string sniffed = sniffPath(path);
        if (!sniffed.empty()) f.type = sniffed;
    }
    int64_t size = static_cast<int64_t>(e.stat.size);
    if (f.type == "text" && size >= 1 && size <= kPreviewMax) {
        auto text = platform::readSmallFile(path, kPreviewMax);
        if (text) f.preview = std::make_shared<const std::string>(std::move(*text));
    }
    return f;
}

// Newest first, then name. Type breaks the last tie, which matters in listReceived, where two type
// folders may hold the same name with the same time.
bool newerFirst(const fileInfo& a, const fileInfo& b) {
    if (a.Mtime != b.Mtime) return a.Mtime > b.Mtime;
    if (a.Name != b.Name) return a.Name < b.Name;
    return a.Type < b.Type;
}

struct UsedCache {
    std::mutex mu;
    std::string path;
    uint64_t bytes = 0;
    std::chrono::steady_clock::time_point taken{};
    bool valid = false;
};

UsedCache& usedCache() {
    static UsedCache c;
    return c;
}

std::vector<fileInfo> readFolder(const std::string& folder);

}  // namespace

Json fileInfoJson(const fileInfo& f) {
    Json j = Json::object();
    j["name"] = f.Name;
    j["size"] = f.Size;
    j["mtime"] = f.Mtime;
    if (!f.Type.empty()) j["type"] = f.Type;
    if (!f.Preview.empty()) j["preview"] = f.Preview;
    if (!f.Pulled.empty()) j["pulled"] = f.Pulled;
    return j;
}

Json fileListJson(const std::vector<fileInfo>& list) {
    Json arr = Json::array();
    for (const auto& f : list) arr.push_back(fileInfoJson(f));
    return arr;
}

std::string fileListText(const std::vector<fileInfo>& list) {
    std::string out;
    out.reserve(64 + list.size() * 96);
    out.push_back('[');
    for (const auto& f : list) {
        // Anything after the opening '[' means a record was written, so each record but the first
        // gets a leading comma.
        if (out.size() > 1) out.push_back(',');
        out += "{\"name\":";
        jsonAppendString(out, f.Name);
        out += ",\"size\":";
        out += std::to_string(f.Size);
        out += ",\"mtime\":";
        out += std::to_string(f.Mtime);
        if (!f.Type.empty()) {
            out += ",\"type\":";
            jsonAppendString(out, f.Type);
        }
        if (!f.Preview.empty()) {
            out += ",\"preview\":";
            jsonAppendString(out, f.Preview);
        }
        if (!f.Pulled.empty()) {
            out += ",\"pulled\":[";
            for (size_t i = 0; i < f.Pulled.size(); ++i) {
                if (i) out.push_back(',');
                jsonAppendString(out, f.Pulled[i]);
            }
            out.push_back(']');
        }
        out.push_back('}');
    }
    out.push_back(']');
    return out;
}

std::vector<fileInfo> listFiles(const std::string& folder) {
    std::shared_ptr<const FolderListing> kept;
    {
        std::lock_guard<std::mutex> lk(g_listings_mu);
        auto it = g_listings.find(folder);
        if (it != g_listings.end()) kept = it->second;
    }
    // A kept listing is returned as a copy. Pull labels are added later by listTopc, so they are
    // never part of it.
    if (kept && platform::folderUnchanged(folder, kept->mark)) return kept->rows;

    // A change made while the folder is read leaves this mark behind it, so the next call reads
    // again instead of keeping rows that miss the change.
    platform::FolderMark mark = platform::folderMark(folder);  // before reading
    std::vector<fileInfo> rows = readFolder(folder);
    size_t preview_bytes = 0;
    for (const auto& r : rows) preview_bytes += r.Preview.size();
    std::lock_guard<std::mutex> lk(g_listings_mu);
    // Listings with an untrusted mark or over 16 MiB of previews are not kept, and an older kept
    // listing is dropped so it cannot be served later.
    if (mark.trusted && preview_bytes <= kListingPreviewBudget)
        g_listings[folder] = std::make_shared<const FolderListing>(FolderListing{mark, rows});
    else
        g_listings.erase(folder);
    return rows;
}

namespace {

// Reads a folder's files with their details; what a file's name and content
// say about it comes from the per-file cache where the file is unchanged.
std::vector<fileInfo> readFolder(const std::string& folder) {
    auto entries = platform::listDir(folder);
    if (!entries) return {};
    std::vector<const platform::DirEntry*> files;
    files.reserve(entries->size());
    for (const auto& e : *entries)
        if (!e.stat.is_dir && !isJunkName(e.name)) files.push_back(&e);

    // Known files from the cache; the rest is learnt without the lock.
    std::vector<Facts> facts(files.size());
    std::vector<size_t> unknown;
    {
        std::lock_guard<std::mutex> lk(g_facts_mu);
        auto& known = g_facts[folder];
        for (size_t i = 0; i < files.size(); ++i) {
            auto it = known.find(files[i]->name);
            if (it != known.end() && sameFile(it->second, files[i]->stat))
                facts[i] = it->second;
            else
                unknown.push_back(i);
        }
    }
    // Learning opens files, so it runs outside g_facts_mu; two listings of one folder may learn
    // the same file at once.
    for (size_t i : unknown) facts[i] = learnFacts(folder, *files[i]);

    // The folder's cache now holds exactly its current files (rebuilt only
    // when a file came, went or changed).
    bool unchanged = false;
    if (unknown.empty()) {
        std::lock_guard<std::mutex> lk(g_facts_mu);
        // With no unknown file, every current file is cached, and equal counts mean no cached name
        // is gone. Example: five cached, one deleted, four known gives 5 ≠ 4, so the cache is
        // rebuilt and drops the fifth.
        unchanged = g_facts[folder].size() == files.size();
    }
    if (!unchanged) {
        std::unordered_map<std::string, Facts> fresh;
        fresh.reserve(files.size());
        std::lock_guard<std::mutex> lk(g_facts_mu);
        auto& known = g_facts[folder];
        for (const auto& [name, f] : known)
            if (f.preview) g_preview_bytes -= f.preview->size();
        for (size_t i = 0; i < files.size(); ++i) {
            Facts f = facts[i];
            if (f.preview) {
                // Past 64 MiB the cached copy loses its preview. facts[i] keeps it, so this
                // listing still shows the preview and the next one learns the file again.
                if (g_preview_bytes + f.preview->size() > kPreviewCacheBudget) {
                    f.preview = nullptr;
                    f.size = UINT64_MAX;  // never matches: learnt again next time
                } else {
                    g_preview_bytes += f.preview->size();
                }
            }
            fresh.emplace(files[i]->name, std::move(f));
        }
        known.swap(fresh);
    }

    std::vector<fileInfo> rows;
    rows.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        fileInfo row;
        row.Name = files[i]->name;
        row.Size = static_cast<int64_t>(files[i]->stat.size);
        // Size and time come from this reading's stat, not from the cached facts, whose size may
        // be the UINT64_MAX marker.
        row.Mtime = files[i]->stat.mtime;
        row.Type = facts[i].type;
        if (facts[i].preview) row.Preview = *facts[i].preview;
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), newerFirst);
    return rows;
}

}  // namespace

std::vector<fileInfo> listReceived() {
    std::vector<fileInfo> all;
    std::string root = recvDir();
    for (const char* type : kItemTypes) {
        auto rows = listFiles(platform::joinPath(root, type));
        for (auto& r : rows) {
            // The folder decides the row's type, replacing what the extension or content said; the
            // merged rows are then sorted again across folders.
            r.Type = type;
            all.push_back(std::move(r));
        }
    }
    std::sort(all.begin(), all.end(), newerFirst);
    return all;
}

std::vector<fileInfo> listTopc() {
    auto rows = listFiles(topcDir());
    // Labels go onto a copy of the listing on every call, so a new pull shows at once even while
    // the listing itself is reused.
    for (auto& r : rows) r.Pulled = pulledBy(r.Name);
    return rows;
}

// Example: rows a.txt at 17 and b.png at 9 give "a.txt#17;b.png#9;". A size change that keeps the
// time leaves the signature as it was.
std::string shareSigFrom(const std::vector<fileInfo>& list) {
    std::string sig;
    for (const auto& f : list) {
        sig += f.Name;
        sig += '#';
        sig += std::to_string(f.Mtime);
        sig += ';';
    }
    return sig;
}

uint64_t dirUsed(const std::string& folder) {
    using Clock = std::chrono::steady_clock;
    auto& c = usedCache();
    {
        std::lock_guard<std::mutex> lk(c.mu);
        // Only one folder is remembered; asking for another replaces the measurement.
        if (c.valid && c.path == folder && Clock::now() - c.taken < std::chrono::seconds(10)) return c.bytes;
    }
    uint64_t bytes = platform::treeSize(folder);
    std::lock_guard<std::mutex> lk(c.mu);
    c.path = folder;
    c.bytes = bytes;
    c.taken = Clock::now();
    c.valid = true;
    return bytes;
}

void resetDirUsedCache() {
    auto& c = usedCache();
    std::lock_guard<std::mutex> lk(c.mu);
    c.valid = false;
}

std::pair<uint64_t, uint64_t> volumeBytes(const std::string& folder) {
    auto v = platform::volumeSpace(folder);
    if (!v) return {0, 0};
    return {v->total, v->free};
}

void filesHandler(http::Request&, http::Response& res) {
    // Written as text: {"received":[...],"topc":[...]}, keys in table order.
    res.setHeader("Content-Type", "application/json; charset=utf-8");
    res.body = "{\"received\":" + fileListText(listReceived()) + ",\"topc\":" + fileListText(listTopc()) + "}";
}
