// Pure rules of the updater: the version document and how it is read,
// version comparison, which package addresses may be fetched, the progress
// texts of a download, and the name a peer's package request resolves to.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

// The version document published by the update server and served to peers
// from the `updates` folder.
struct updateInfo {
    std::string Version;  // "version"
    std::string Notes;    // "notes"
    std::string WinURL;   // "win_url"
    std::string MacURL;   // "mac_url", read and not used
};

// Reads the first JSON value of text into an updateInfo: member names match
// without regard to case, unknown members are ignored, null counts as
// missing, and anything after the first value is ignored. Fails when that
// value is not an object (or null) or a known member is not a text.
Result<updateInfo> decodeUpdateInfo(std::string_view text);

struct versionTriple {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
};

// "v1.2.3-beta" -> {1, 2, 3}: trimmed, one lower-case "v" dropped, cut at the
// first "-" or "+", then the leading digits of the first three dot-separated
// pieces (0 for a piece without any). Numbers too large saturate.
versionTriple parseVer(std::string_view text);
// True when version a is strictly newer than version b.
bool versionNewer(std::string_view a, std::string_view b);

// The host name of an absolute URL, lower-cased, without port or IPv6
// brackets; "" when the URL has no readable host.
std::string urlHostName(std::string_view url);
// True when url is an https address on update_host itself or on a sub-domain
// of update_domain. Addresses whose host part could be read differently by
// another URL parser (control characters, blanks, backslashes, several "@",
// a port that is not a number) are refused.
bool safeDownloadURL(std::string_view url, std::string_view update_host,
                     std::string_view update_domain);

// The progress stage text and percentage of a running download; announced
// is 0 when the server gave no length.
struct downloadProgress {
    std::string message;
    double percent = 0;
};
downloadProgress progressReport(std::string_view version, uint64_t received, uint64_t announced);

// The package name a peer's download path asks for: only its last element,
// without a drive name; "." when nothing is left.
std::string lastPathElement(std::string_view rest);
