/*
 * One process-wide snapshot of the share-area listing serves every caller. currentShare reuses it
 * while it is younger than kShareRelist and lets one caller at a time relist; it bumps generation
 * and wakes waiters when the signature or folder changes. waitShareChange long-polls on that
 * generation. A watcher task, started on the first wait, relists as each snapshot ages out while
 * anyone waits, so a change is found without a new request.
 */
#include "store/share_watch.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/config.h"
#include "core/tasks.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int64_t> g_wait_limit_ms{kShareWaitDefault.count()};

// Never destroyed: the watcher task waits on it until the process ends, and
// destroying a condition variable somebody waits on hangs the exit.
struct WatchState {
    std::mutex mu;
    std::condition_variable listed;   // a listing ended
    std::condition_variable changed;  // the signature changed (waiters)
    std::condition_variable wanted;   // the watcher: somebody waits
    std::shared_ptr<const ShareSnapshot> snap;
    uint64_t generation = 0;          // bumped when the signature changes
    bool listing = false;
    int waiters = 0;
};
WatchState& g_watch = *new WatchState;
std::once_flag g_watcher_started;

bool fresh(const std::shared_ptr<const ShareSnapshot>& s, const std::string& folder, Clock::time_point now) {
    return s && s->folder == folder && now - s->taken < kShareRelist;
}

void watcherLoop() {
    for (;;) {
        Clock::time_point next;
        {
            std::unique_lock<std::mutex> lk(g_watch.mu);
            g_watch.wanted.wait(lk, [] { return g_watch.waiters > 0; });
            // With no snapshot yet the relist is immediate; otherwise the watcher sleeps until the
            // current snapshot stops being fresh.
            next = g_watch.snap ? g_watch.snap->taken + kShareRelist : Clock::now();
        }
        std::this_thread::sleep_until(next);
        (void)currentShare();
    }
}

}  // namespace

std::shared_ptr<const ShareSnapshot> currentShare() {
    std::string folder = topcDir();  // before g_watch.mu: the configuration has its own lock
    std::unique_lock<std::mutex> lk(g_watch.mu);
    for (;;) {
        if (fresh(g_watch.snap, folder, Clock::now())) return g_watch.snap;
        // Another caller is listing: wait for it and recheck, so concurrent requests share one
        // directory read.
        if (!g_watch.listing) break;
        g_watch.listed.wait(lk);
    }
    g_watch.listing = true;
    lk.unlock();

    auto snap = std::make_shared<ShareSnapshot>();
    snap->folder = folder;
    snap->list = listFiles(folder);
    snap->sig = shareSigFrom(snap->list);
    snap->list_text = fileListText(snap->list);
    snap->taken = Clock::now();

    lk.lock();
    // A switched share folder counts as a change even when the signatures match.
    bool changed = !g_watch.snap || g_watch.snap->sig != snap->sig || g_watch.snap->folder != snap->folder;
    if (changed) ++g_watch.generation;
    g_watch.snap = snap;
    g_watch.listing = false;
    lk.unlock();
    g_watch.listed.notify_all();
    if (changed) g_watch.changed.notify_all();
    return snap;
}

std::shared_ptr<const ShareSnapshot> waitShareChange(const std::string& since, Clock::time_point deadline) {
    std::call_once(g_watcher_started, [] { startTask("share-watch", watcherLoop); });
    auto snap = currentShare();
    std::unique_lock<std::mutex> lk(g_watch.mu);
    ++g_watch.waiters;
    g_watch.wanted.notify_one();
    for (;;) {
        snap = g_watch.snap;
        // The client's signature is already outdated, so the answer goes out at once.
        if (snap->sig != since) break;
        uint64_t seen = g_watch.generation;
        // The predicate compares generations, so a spurious wakeup keeps waiting. After a wake the
        // loop rechecks the signature; at the deadline the current snapshot is answered whatever
        // its signature.
        if (!g_watch.changed.wait_until(lk, deadline, [&] { return g_watch.generation != seen; })) {
            snap = g_watch.snap;
            break;
        }
    }
    --g_watch.waiters;
    return snap;
}

std::chrono::milliseconds shareWaitLimit() { return std::chrono::milliseconds(g_wait_limit_ms.load()); }

void setShareWaitLimit(std::chrono::milliseconds limit) { g_wait_limit_ms.store(limit.count()); }

void waitShareHandler(http::Request& req, http::Response& res) {
    auto deadline = Clock::now() + shareWaitLimit();
    std::string since = req.query("since");
    std::shared_ptr<const ShareSnapshot> snap;
    // Without since the answer is immediate, which gives a client its first signature to wait on.
    if (since.empty()) {
        snap = currentShare();
    } else {
        snap = waitShareChange(since, deadline);
    }
    // {"ok":true,"sig":...,"topc":[...]}, keys in table order.
    std::string body = "{\"ok\":true,\"sig\":";
    jsonAppendString(body, snap->sig);
    body += ",\"topc\":";
    body += snap->list_text;
    body += '}';
    res.setHeader("Content-Type", "application/json; charset=utf-8");
    res.body = std::move(body);
}
