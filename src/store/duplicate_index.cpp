/*
 * Keeps hash-to-path entries in a list ordered by recording time, oldest first, with a map from
 * each hash to its list node, so lookup, removal and eviction each touch one map entry. A hit in
 * checkBeforeStore does not move its entry, so eviction follows recording order only.
 */
#include "store/duplicate_index.h"

std::optional<std::string> DuplicateIndex::checkBeforeStore(
    const std::string& hash, const std::function<bool(const std::string&)>& exists) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = by_hash_.find(hash);
    if (it != by_hash_.end()) {
        // A path that exists() still accepts is returned as the duplicate; a rejected one is stale
        // and both its node and its map entry go.
        if (exists(it->second->second)) return it->second->second;
        order_.erase(it->second);
        by_hash_.erase(it);
    }
    while (!order_.empty() && order_.size() >= capacity_) {
        by_hash_.erase(order_.front().first);
        order_.pop_front();
    }
    return std::nullopt;
}

void DuplicateIndex::record(const std::string& hash, const std::string& path) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = by_hash_.find(hash);
    if (it != by_hash_.end()) {
        order_.erase(it->second);
        by_hash_.erase(it);
    }
    // Two overlapping uploads may both record; the bound still holds.
    while (!order_.empty() && order_.size() >= capacity_) {
        by_hash_.erase(order_.front().first);
        order_.pop_front();
    }
    order_.emplace_back(hash, path);
    by_hash_[hash] = std::prev(order_.end());
}

size_t DuplicateIndex::size() const {
    std::lock_guard<std::mutex> lk(mu_);
    return order_.size();
}
