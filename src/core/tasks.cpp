/*
 * Starts named, detached threads and provides Stop, a flag with a condition variable that loops
 * poll and sleep on.
 */
#include "core/tasks.h"

#include <thread>

#include "platform/thread_name.h"

void startTask(const std::string& name, std::function<void()> fn) {
    std::thread([name, fn = std::move(fn)]() {
        platform::setThreadName(name);
        // The thread is detached, so nothing joins it; fn ends on its own or by watching a Stop.
        fn();
    }).detach();
}

void Stop::request() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        stopped_ = true;
    }
    // Notified after the lock is released; waiters read stopped_ under the lock, so none misses
    // the request.
    cv_.notify_all();
}

bool Stop::requested() const {
    std::lock_guard<std::mutex> lk(mu_);
    return stopped_;
}

bool Stop::sleepFor(std::chrono::milliseconds d) const {
    std::unique_lock<std::mutex> lk(mu_);
    // wait_for returns the predicate's value, true when stopped, so it is negated; a request made
    // earlier returns false at once.
    return !cv_.wait_for(lk, d, [this] { return stopped_; });
}
