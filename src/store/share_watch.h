// The long-poll on the share area (/api/wait-share). One watcher task lists
// the share area every 250 ms while anybody waits and wakes the waiters when
// its signature changes, so however many phones wait, the folder is listed
// at most four times a second and a waiting request costs no CPU.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "http/message.h"
#include "store/listings.h"

inline constexpr std::chrono::milliseconds kShareRelist{250};
inline constexpr std::chrono::milliseconds kShareWaitDefault{25'000};

struct ShareSnapshot {
    std::string folder;
    std::vector<fileInfo> list;  // listFiles of the share area
    std::string sig;             // shareSigFrom(list)
    std::string list_text;       // fileListText(list), shared by every answer
    std::chrono::steady_clock::time_point taken;
};

// The share area as listed at most kShareRelist ago; callers that arrive
// while a listing runs share its result.
std::shared_ptr<const ShareSnapshot> currentShare();
// Waits until the share area's signature differs from `since` or the deadline
// passes; returns the latest listing.
std::shared_ptr<const ShareSnapshot> waitShareChange(const std::string& since,
                                                     std::chrono::steady_clock::time_point deadline);

// How long /api/wait-share holds a request (25 s; tests shorten it).
std::chrono::milliseconds shareWaitLimit();
void setShareWaitLimit(std::chrono::milliseconds limit);

// /api/wait-share (any method), query "since": {"ok":true,"sig":...,"topc":[...]}.
void waitShareHandler(http::Request& req, http::Response& res);
