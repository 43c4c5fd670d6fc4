/*
 * Keeps two in-memory notes, each under its own mutex: which devices pulled each file name, and
 * the preview and time of the latest clipboard sync. Nothing here is written to disk.
 */
#include "send/pull_records.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>

#include "core/config.h"
#include "core/hint.h"

namespace {

std::mutex g_pulls_mu;
std::map<std::string, std::vector<std::string>> g_pulls;

std::mutex g_clip_mu;
std::string g_clip_preview;
int64_t g_clip_time = 0;

}  // namespace

void noteFilePull(const std::string& name, const std::string& ip) {
    if (name.empty() || ip.empty()) return;
    // The label is built from the alias, or a fixed fallback, followed by " · " and the ip.
    std::string alias = deviceAlias(ip);  // read before taking the pulls lock
    std::string label = (alias.empty() ? std::string("鸿蒙手机") : alias) + " · " + ip;
    std::lock_guard<std::mutex> lk(g_pulls_mu);
    auto& labels = g_pulls[name];
    // Duplicate labels are dropped, so repeated pulls by one device add a single entry; labels
    // keep the order of first pull.
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
}

std::vector<std::string> pulledBy(const std::string& name) {
    std::lock_guard<std::mutex> lk(g_pulls_mu);
    auto it = g_pulls.find(name);
    return it == g_pulls.end() ? std::vector<std::string>() : it->second;
}

void forgetPulls(const std::string& name) {
    std::lock_guard<std::mutex> lk(g_pulls_mu);
    g_pulls.erase(name);
}

void noteClipSync(const std::string& text) {
    std::string preview = clipPreview(text);
    // Seconds since the epoch, taken before the lock.
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::lock_guard<std::mutex> lk(g_clip_mu);
    g_clip_preview = std::move(preview);
    g_clip_time = now;
}

std::pair<std::string, int64_t> lastClipNote() {
    std::lock_guard<std::mutex> lk(g_clip_mu);
    // Returns copies; before the first noteClipSync they are an empty preview and 0.
    return {g_clip_preview, g_clip_time};
}
