// Who fetched which share-area file (labels "alias · address"), and the note
// of the last text this service put on the clipboard. Both live in memory only.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Records that the device at ip fetched the share-area file `name`.
void noteFilePull(const std::string& name, const std::string& ip);
// The labels of everyone who fetched `name`, in order of their first pull.
std::vector<std::string> pulledBy(const std::string& name);
void forgetPulls(const std::string& name);

// Notes a text just copied to the clipboard (its clipPreview and the time).
void noteClipSync(const std::string& text);
// The preview and the Unix time of the last note; "" and 0 before any.
std::pair<std::string, int64_t> lastClipNote();
