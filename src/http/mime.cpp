/*
 * Picks Content-Type values in two ways: by a file extension looked up in a fixed table, or by
 * sniffing the first 512 bytes of a body. Sniffing runs tests in a fixed order: an HTML tag at the
 * start, then signatures matched as prefixes or at fixed offsets, then plain text unless a control
 * byte from the listed ranges appears. The earliest match decides, so data that fits several tests
 * gets the type of the first one.
 */
#include "http/mime.h"

#include <cstring>

#include "core/text.h"

namespace http {

namespace {
struct ExtType {
    const char* ext;
    const char* type;
};
// Entries include the leading dot and are compared exactly after lowercasing, one by one.
constexpr ExtType kTypes[] = {
    {".3gp", "video/3gpp"},           {".7z", "application/x-7z-compressed"},
    {".apk", "application/vnd.android.package-archive"},
    {".avi", "video/x-msvideo"},      {".avif", "image/avif"},
    {".bmp", "image/bmp"},            {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".deb", "application/vnd.debian.binary-package"},
    {".dmg", "application/x-apple-diskimage"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".exe", "application/vnd.microsoft.portable-executable"},
    {".flv", "video/x-flv"},          {".gif", "image/gif"},
    {".gz", "application/gzip"},      {".heic", "image/heic"},
    {".heif", "image/heif"},          {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},          {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},    {".log", "text/plain; charset=utf-8"},
    {".m4a", "audio/mp4"},            {".m4v", "video/x-m4v"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mkv", "video/x-matroska"},     {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},           {".mp4", "video/mp4"},
    {".msi", "application/x-msi"},    {".ogg", "audio/ogg"},
    {".pdf", "application/pdf"},      {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".rar", "application/vnd.rar"},  {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},          {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},    {".wav", "audio/wav"},
    {".webm", "video/webm"},          {".webp", "image/webp"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "text/xml; charset=utf-8"},
    {".yaml", "application/yaml"},    {".yml", "application/yaml"},
    {".zip", "application/zip"},
};

// substr clamps to the string's length, so input shorter than the prefix simply fails.
bool hasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool htmlStart(std::string_view s) {
    // Leading blanks, tabs, line breaks and form feeds are skipped before the tag test.
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f')) ++i;
    // Sixteen bytes cover the longest tag, "<!doctype html", plus the character after it.
    std::string rest = toLowerASCII(s.substr(i, 16));
    static const char* kTags[] = {"<!doctype html", "<html", "<head", "<script", "<iframe",
                                  "<h1", "<div", "<font", "<table", "<a", "<style", "<title",
                                  "<b", "<body", "<br", "<p", "<!--"};
    for (const char* t : kTags) {
        size_t n = std::strlen(t);
        // The tag must be followed by a space or '>', so "<b>" matches "<b", while "<body>" does
        // not match "<b" and is caught by "<body" instead.
        if (rest.size() > n && rest.compare(0, n, t) == 0 && (rest[n] == ' ' || rest[n] == '>'))
            return true;
    }
    return false;
}

bool looksBinary(std::string_view s) {
    for (unsigned char c : s)
        if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
            return true;
    return false;
}
}  // namespace

// The dot is required: ".JPG" gives "image/jpeg", while "jpg" and unknown extensions give "".
std::string mimeByExtension(std::string_view ext) {
    std::string e = toLowerASCII(ext);
    for (const auto& t : kTypes)
        if (e == t.ext) return t.type;
    return {};
}

std::string sniffContentType(std::string_view s) {
    // Only the first 512 bytes are examined.
    s = s.substr(0, 512);
    if (htmlStart(s)) return "text/html; charset=utf-8";
    if (hasPrefix(s, "%PDF-")) return "application/pdf";
    if (hasPrefix(s, "GIF87a") || hasPrefix(s, "GIF89a")) return "image/gif";
    if (hasPrefix(s, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (hasPrefix(s, "\xFF\xD8\xFF")) return "image/jpeg";
    // Any data starting with these two letters is reported as a bitmap.
    if (hasPrefix(s, "BM")) return "image/bmp";
    // The RIFF checks need 12 bytes because the form type sits at offsets 8 to 11.
    if (s.size() >= 12 && hasPrefix(s, "RIFF") && s.substr(8, 4) == "WEBP") return "image/webp";
    if (s.size() >= 12 && hasPrefix(s, "RIFF") && s.substr(8, 4) == "WAVE") return "audio/wave";
    if (s.size() >= 12 && hasPrefix(s, "RIFF") && s.substr(8, 4) == "AVI ") return "video/avi";
    // Any data with "ftyp" at offset 4 is reported as video/mp4, whatever follows.
    if (s.size() >= 12 && s.substr(4, 4) == "ftyp") return "video/mp4";
    if (hasPrefix(s, "\x1A\x45\xDF\xA3")) return "video/webm";
    if (hasPrefix(s, "OggS")) return "application/ogg";
    if (hasPrefix(s, "ID3")) return "audio/mpeg";
    if (hasPrefix(s, std::string_view("PK\x03\x04", 4))) return "application/zip";
    if (hasPrefix(s, "\x1F\x8B\x08")) return "application/x-gzip";
    if (hasPrefix(s, "Rar!\x1A\x07")) return "application/x-rar-compressed";
    if (hasPrefix(s, std::string_view("\x00\x61\x73\x6D", 4))) return "application/wasm";
    if (hasPrefix(s, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
    if (hasPrefix(s, "<?xml")) return "text/xml; charset=utf-8";
    // Empty input has no binary bytes, so it is reported as plain text.
    if (!looksBinary(s)) return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace http
