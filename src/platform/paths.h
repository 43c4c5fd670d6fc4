// Environment, well-known folders and small file-system operations whose
// form differs between operating systems.
#pragma once
#include <string>
#include <string_view>

#include "core/result.h"

namespace platform {

std::string envVar(const char* name);        // "" when unset
std::string homeDir();                       // "" when unknown
std::string hostName();                      // "" when unknown
std::string executablePath();                // "" when the query fails
std::string tempDir();
// Joins path elements with the platform separator.
std::string joinPath(std::string_view a, std::string_view b);

// Creates dir and its missing parents with the given permission bits.
Status makeDirs(const std::string& dir, unsigned mode);
// Writes data to a temporary file beside path, flushes it to disk and renames
// it over path, so readers see the old or the new content, never a mix.
// mode applies to the new file.
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode);
// Reads a whole (small) file.
Result<std::string> readSmallFile(const std::string& path, size_t max_bytes = 16 << 20);
// Sets permission bits of an existing file or folder.
Status setMode(const std::string& path, unsigned mode);

}  // namespace platform
