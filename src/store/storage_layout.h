// The receive directory's layout (four type folders and the share area),
// typing of stored files, the content type of downloads, the content hash of
// uploads and collision-free share-area names.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>

// Creates the type folders and the share area (0755, with parents); errors
// are ignored.
void setupDirs();
// Type -> folder path, from the current receive directory.
std::map<std::string, std::string> typeDirs();

// sniffBytes of the file's first bytes; "" when it cannot be read.
std::string sniffPath(const std::string& path);
// Content type for serving a file: by extension, else by its first bytes
// (image/jpeg, video/mp4), else application/octet-stream.
std::string sniffMIME(const std::string& path);

// SHA-256 as 64 lower-case hex digits.
std::string uploadHash(std::string_view bytes);

// Incremental SHA-256 over a stream of bytes.
class ContentHasher {
public:
    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher&) = delete;
    ContentHasher& operator=(const ContentHasher&) = delete;
    void update(const void* data, size_t n);
    // 64 lower-case hex digits; the hasher is finished afterwards.
    std::string hexDigest();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// A share-area name for `name` that is free: the safe name itself when
// nothing of that name exists, else with "_" and the local date-time stamp
// before its extension.
std::string uniqueShareName(std::string_view name);
