// Folders this program writes into on a temporary volume that other users
// may share: before trusting one, check that no one else controls it.
#pragma once
#include <string>

#include "core/result.h"

namespace platform {

// Fails unless dir is a real folder (not a symbolic link) owned by the
// current user that no other user may write into.
Status checkPrivateDir(const std::string& dir);

}  // namespace platform
