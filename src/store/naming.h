// Naming and typing rules of the receive directory, without any I/O: the four
// item types and their extension lists, the one extension rule, typing by
// name and by a content's first bytes, safe and hidden names, the stamped
// names of stored items, and the texts built from names and types.
#pragma once
#include <array>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

// The item types, which are also the names of the type folders, in listing order.
inline constexpr std::array<const char*, 4> kItemTypes = {"image", "video", "text", "file"};

// The extension list of a type as one comma-separated text ("" for "file").
std::string_view typeExtensions(std::string_view type);

// The part of name from its last '.' to the end, unless a '/' or '\' follows
// that dot; "" when there is none. Case is kept.
std::string_view fileExt(std::string_view name);
// name without its extension, and the extension.
std::pair<std::string, std::string> splitExt(std::string_view name);

// Type by extension (case ignored): "image", "video", "text" or "file".
std::string classify(std::string_view name);
// Type by a content's first bytes: "image", "video" or "" (no verdict).
std::string sniffBytes(std::string_view head);
// The number of leading bytes sniffBytes looks at.
inline constexpr size_t kSniffBytes = 16;

// '/' and '\' become '_'; an empty result, "." or ".." becomes "file_" plus
// the Unix time now.
std::string safeName(std::string_view name);
// Names that listings hide: dot files, Thumbs.db, desktop.ini and packages of
// this program itself.
bool isJunkName(std::string_view name);

// "图片", "视频", "文字", "文件".
std::string typeLabel(std::string_view type);
// "手机" for the direction "phone", "电脑" for anything else.
std::string senderLabel(std::string_view direction);

// The stored name of an item: base, "_", stamp (YYYYMMDD_HHMMSS), then "_n"
// for the n-th item that wanted the same name (n > 1), then the extension
// (".jpg" for an image without one).
std::string storedName(std::string_view safe_name, std::string_view type, std::string_view stamp,
                       int n = 1);

// The item name of an upload from its X-Filename header and its query
// parameter "name" (both as received): the header unless it is empty or
// "file.bin", URL-decoded when the escapes are well-formed; else
// "file_" + clock (HHMMSS) + ".bin".
std::string resolveUploadName(std::string_view x_filename, std::string_view query_name,
                              std::string_view clock);

// A received text as quoted in hints: trimmed, and past 100 bytes cut to
// whole characters within those bytes plus "...".
std::string textPreview(std::string_view text);

// Content-Disposition of a share-area download: "inline" for pictures, else
// an attachment with the quoted name. A name that a quoted string cannot
// carry as it stands (quotes, backslashes, control characters, non-ASCII)
// gets the RFC 6266 / RFC 8187 form filename*=UTF-8''... as well, and its
// plain form has the offending ASCII characters replaced by '_'.
std::string contentDisposition(std::string_view content_type, std::string_view safe_name);
