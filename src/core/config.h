// The configuration store: one appConfig record in memory, mirrored to
// config.json in the configuration folder, guarded by one reader-writer lock.
// The file holds the relay secret, so it is private to the user (0600 in a
// 0700 folder) and every save replaces it atomically.
#pragma once
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/json_rules.h"
#include "core/result.h"

// A pairing with a remote device through the relay server.
struct wanBond {
    std::string BondID;
    std::string Token;
    std::string PeerID;
    std::string PeerName;
    std::string PeerKind;
};

struct appConfig {
    std::string RecvDir;
    std::optional<bool> SettingsOpen;
    bool AutoCleanup = false;
    std::optional<bool> ClipSync;
    std::optional<bool> LanFullScan;
    std::string CircleName;
    std::optional<std::map<std::string, std::string>> DeviceAliases;  // nullopt = unset (null)
    std::string DeviceID;
    std::string DeviceSecret;
    std::string RelayURL;
    std::optional<std::vector<wanBond>> WanBonds;  // nullopt = unset (null)
};

inline constexpr const char* kDefaultCircleName = "局域网设备";

// Paths (computed from the environment on every call).
std::string configDir();
std::string configPath();
std::string defaultRecvDir();
std::string recvDir();
std::string topcDir();

// Loading and saving. loadConfig never fails; saves return the error that
// callers may ignore.
void loadConfig();
Status saveConfig();
// For callers that already hold configMutex() exclusively.
Status saveConfigLocked();

// The record and its lock, for the relay identity and bonds, which are read
// and changed under the same lock.
std::shared_mutex& configMutex();
appConfig& configRecordLocked();

// The file format: indented JSON in member order (exposed for tests).
std::string encodeConfig(const appConfig& cfg);
// Applies a well-formed document to cfg leniently; false when not well-formed.
bool decodeConfig(std::string_view text, appConfig& cfg);

// Settings.
bool settingsOpen();
void setSettingsOpen(bool open);
bool autoCleanupEnabled();
void setAutoCleanup(bool on);
bool clipSyncEnabled();
void setClipSync(bool on);
std::string circleName();
void setCircleName(const std::string& name);
std::string deviceAlias(const std::string& key);
void setDeviceAlias(const std::string& key, const std::string& alias);
bool lanDiscoveryEnabled();
bool lanFullScanEnabled();
