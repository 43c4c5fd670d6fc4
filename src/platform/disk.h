// Volume size and the space a folder tree takes.
#pragma once
#include <cstdint>
#include <string>

#include "core/result.h"

namespace platform {

struct VolumeSpace {
    uint64_t total = 0;
    uint64_t free = 0;  // available to this user
};

// The size of the volume holding path.
Result<VolumeSpace> volumeSpace(const std::string& path);

// Sum of the sizes of everything below dir that is not a folder. Symbolic
// links are counted as themselves, never followed; unreadable entries are
// skipped.
uint64_t treeSize(const std::string& dir);

}  // namespace platform
