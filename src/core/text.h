// Small text helpers shared by every subsystem: trimming, case, UTF-8 and
// URL escapes, local time stamps.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

std::string trimSpace(std::string_view s);          // Unicode-agnostic ASCII + common blanks
std::string toLowerASCII(std::string_view s);
bool equalsFoldASCII(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// Decodes a URL query component ('+' is a blank, %XX a byte). nullopt when an
// escape is malformed.
std::optional<std::string> queryUnescape(std::string_view s);
// Decodes a URL path (%XX only). nullopt when an escape is malformed.
std::optional<std::string> pathUnescape(std::string_view s);
// Escapes a query component the way browsers and Go do (space as '+').
std::string queryEscape(std::string_view s);
// Escapes a path segment (space as %20).
std::string pathEscape(std::string_view s);
// Escapes a whole path, keeping its slashes.
std::string pathEscapeKeepSlash(std::string_view s);
// Looks up the first value of a query parameter in a raw query string.
std::optional<std::string> queryValue(std::string_view raw_query, std::string_view key);

// Number of Unicode code points (invalid bytes count one each).
size_t utf8Length(std::string_view s);
// Longest prefix of at most max_bytes that does not cut a UTF-8 sequence.
std::string_view utf8PrefixBytes(std::string_view s, size_t max_bytes);
// First n code points.
std::string_view utf8PrefixChars(std::string_view s, size_t n);
// Replaces invalid UTF-8 by U+FFFD.
std::string utf8Sanitize(std::string_view s);

// Local time stamps: "YYYYMMDD_HHMMSS" and "HHMMSS".
std::string localStamp(std::time_t t);
std::string localClock(std::time_t t);
// RFC 7231 date ("Mon, 02 Jan 2006 15:04:05 GMT") and its parser.
std::string httpDate(std::time_t t);
std::optional<std::time_t> parseHttpDate(std::string_view s);

std::string htmlEscape(std::string_view s);
