// The duplicate index of uploads: content hash -> path of the file stored for
// that content, bounded, forgetting the oldest entry first. In memory only.
#pragma once
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

class DuplicateIndex {
public:
    explicit DuplicateIndex(size_t capacity) : capacity_(capacity) {}

    // Before storing content with this hash: the recorded path when that file
    // still exists (the content is a duplicate). Otherwise a stale entry is
    // dropped and, at capacity, the oldest entries go to make room.
    std::optional<std::string> checkBeforeStore(const std::string& hash,
                                                const std::function<bool(const std::string&)>& exists);
    // Records hash -> path as the newest entry (replacing an older one).
    void record(const std::string& hash, const std::string& path);
    size_t size() const;

private:
    using Order = std::list<std::pair<std::string, std::string>>;  // oldest first
    mutable std::mutex mu_;
    size_t capacity_;
    Order order_;
    std::unordered_map<std::string, Order::iterator> by_hash_;
};
