// Listings of the receive directory and the share area as fileInfo rows,
// their change signature, the storage used by a folder tree (cached for 10 s)
// and the size of its volume, and the /api/files answer.
//
// Listings are read from the file system on every call; the type a file's
// content suggests and the preview of a small text are cached per file by
// (name, size, modification time), so an unchanged file is never opened again.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/json_rules.h"
#include "http/message.h"

struct fileInfo {
    std::string Name;
    int64_t Size = 0;
    int64_t Mtime = 0;  // Unix seconds
    std::string Type;
    std::string Preview;              // whole content of a small text
    std::vector<std::string> Pulled;  // share area only: who fetched it
};

// Texts of 1 to kPreviewMax bytes carry their whole content as preview.
inline constexpr int64_t kPreviewMax = 0x4000 - 1;

// JSON record (name, size, mtime, then type, preview, pulled when not empty).
Json fileInfoJson(const fileInfo& f);
// Always an array, [] when empty.
Json fileListJson(const std::vector<fileInfo>& list);
// The same list as JSON text, byte for byte jsonMarshal(fileListJson(list)),
// without building Json values (listings of thousands of files are asked
// for every few seconds).
std::string fileListText(const std::vector<fileInfo>& list);

// Files directly in folder (no folders, no junk names), newest first; equal
// times in name order. A missing or unreadable folder lists as empty.
std::vector<fileInfo> listFiles(const std::string& folder);
// The four type folders merged, each row typed by its folder.
std::vector<fileInfo> listReceived();
// The share area with each row's pull labels.
std::vector<fileInfo> listTopc();
// name#mtime; for every row, in order.
std::string shareSigFrom(const std::vector<fileInfo>& list);

// Bytes of all files below folder, measured at most every 10 s per folder.
uint64_t dirUsed(const std::string& folder);
// Total and free (available to this user) bytes of the folder's volume;
// both 0 when the query fails.
std::pair<uint64_t, uint64_t> volumeBytes(const std::string& folder);

// For tests: forget the storage-use measurement.
void resetDirUsedCache();

// /api/files (any method): {"received":[...],"topc":[...]}.
void filesHandler(http::Request& req, http::Response& res);
