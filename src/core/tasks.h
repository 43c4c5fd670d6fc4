// Background tasks: every thread the service starts goes through startTask,
// so they are named and easy to find. Loops take a Stop so a test can end
// them and a sleep wakes early when asked to stop.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

void startTask(const std::string& name, std::function<void()> fn);

class Stop {
public:
    void request();
    bool requested() const;
    // Sleeps for d or until stopped; false when stopped.
    bool sleepFor(std::chrono::milliseconds d) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool stopped_ = false;
};
