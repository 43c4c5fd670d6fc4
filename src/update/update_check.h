// The update check: fetch the version document over HTTPS, compare it with
// our own version, and stream a newer package into the update folder. The
// outcome reaches the user through the UI hint and notifications; the
// update status record keeps the current stage in memory. A downloaded
// package is never opened or run.
#pragma once
#include <chrono>
#include <string>

#include "core/result.h"
#include "update/version_rules.h"

// Built-in update server. FERROLINK_UPDATE_URL, when set, replaces the
// version document's address; its host then becomes both the update host
// and the update domain (packages from that host or its sub-domains).
inline constexpr const char* kDefaultUpdateHost = "update.ferrolink.app";
inline constexpr const char* kDefaultUpdateDomain = "ferrolink.app";

std::string updateVersionURL();
std::string updateHost();
std::string updateDomain();

inline constexpr uint64_t kMinPackageBytes = 524288;
inline constexpr size_t kDownloadReadBytes = 65536;
inline constexpr std::chrono::milliseconds kProgressInterval{120};
inline constexpr std::chrono::seconds kVersionFetchTimeout{15};
// A package transfer that moves no byte for this long fails.
inline constexpr std::chrono::milliseconds kDownloadIdleLimit{60000};

// The one update status record of the service.
struct updateStatus {
    std::string Stage;    // "checking", "downloading", "ready", "latest", "failed" or ""
    std::string Version;
    std::string Message;
    double Percent = 0;
    std::string PackagePath;
};

void setUpdateStage(const std::string& stage, const std::string& version,
                    const std::string& message, double percent);
updateStatus getUpdateStatus();

// The update folder (in the temporary folder) and a version's package file.
std::string updateFolder();
std::string updatePackagePath(const std::string& version);

// Started by start-up in a task of its own: waits 3 seconds, then checks
// quietly.
void autoCheckUpdate();
// The check the user asked for.
void checkAndUpdate();
// One check to its end. Only one runs at a time: a quiet check that finds
// another running returns at once, an interactive one only says so in the
// hint.
void checkUpdateInternal(bool quiet);

// True when the package may be fetched from url (https, update host or a
// sub-domain of the update domain).
bool safeDownloadURL(std::string_view url);

Result<updateInfo> fetchUpdateInfo();
// Streams url into path, reporting progress on the update stage. A transfer
// that moves nothing for idle_limit fails.
Status downloadWithProgress(const std::string& url, const std::string& path,
                            const std::string& version,
                            std::chrono::milliseconds idle_limit = kDownloadIdleLimit);
