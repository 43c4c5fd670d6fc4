// Fetching one item of the relay inbox: the body of /v1/xfer/get is streamed
// into a spool on disk and handed to the upload intake with direction "wan".
#pragma once
#include <optional>
#include <string>

#include "relay/identity.h"
#include "relay/relay_client.h"

// The name the item is stored under: its own, or "file.bin", made safe.
std::string inboxItemName(const pendingItem& item);

// Fetches and stores one item. The stored file name on success; nullopt when
// the fetch failed (transport error, status >= 300, broken body) or the
// intake did not store it.
std::optional<std::string> fetchInboxItem(const DeviceIdentity& id, const pendingItem& item);
