/*
 * These are pure string rules. Extension lists are comma-separated texts searched by listHas.
 * fileExt is the one extension rule that splitExt, classify and storedName share. sniffBytes types
 * content by fixed leading signatures. The rest build names, labels and header values. Nothing
 * here touches files; safeName reads the clock.
 */
#include "store/naming.h"

#include "core/text.h"

namespace {

constexpr std::string_view kImageExts = ".jpg,.jpeg,.png,.gif,.webp,.heic,.heif,.bmp,.tif,.tiff,.svg";
constexpr std::string_view kVideoExts = ".mp4,.mov,.avi,.mkv,.webm,.m4v,.3gp,.flv";
constexpr std::string_view kTextExts = ".txt,.md,.json,.log,.csv,.xml,.yaml,.yml";

bool listHas(std::string_view list, std::string_view ext) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        // Only whole entries match, dot included: ".jpg" matches, but ".jp" or "jpg" does not.
        if (list.substr(0, comma) == ext) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

bool at(std::string_view s, size_t off, std::string_view what) {
    // Bounds are checked here, so a short input is a mismatch rather than an out-of-range read.
    return s.size() >= off + what.size() && s.substr(off, what.size()) == what;
}

}  // namespace

std::string_view typeExtensions(std::string_view type) {
    if (type == "image") return kImageExts;
    if (type == "video") return kVideoExts;
    if (type == "text") return kTextExts;
    return {};
}

std::string_view fileExt(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    // Example: "a.tar.gz" gives ".gz"; "d.v2/notes" gives "" because a separator follows the dot;
    // ".bashrc" gives the whole name.
    if (name.find_first_of("/\\", dot) != std::string_view::npos) return {};
    return name.substr(dot);
}

std::pair<std::string, std::string> splitExt(std::string_view name) {
    std::string_view ext = fileExt(name);
    return {std::string(name.substr(0, name.size() - ext.size())), std::string(ext)};
}

std::string classify(std::string_view name) {
    std::string ext = toLowerASCII(fileExt(name));
    if (ext.empty()) return "file";
    // The empty list of "file" never matches, so an unknown extension falls through to "file".
    for (const char* type : kItemTypes)
        if (listHas(typeExtensions(type), ext)) return type;
    return "file";
}

std::string sniffBytes(std::string_view b) {
    const size_t n = b.size();
    if (n >= 3 && at(b, 0, "\xFF\xD8\xFF")) return "image";
    if (n >= 8 && at(b, 0, "\x89PNG")) return "image";
    if (n >= 12 && at(b, 0, "RIFF") && at(b, 8, "WEBP")) return "image";
    if (n < 6) return {};
    if (at(b, 0, "GIF")) return "image";
    // The check at offset 4 needs 12 bytes, because the four-byte brand is read at offset 8.
    if (n < 12) return {};
    if (at(b, 4, "ftyp")) {
        std::string brand = toLowerASCII(b.substr(8, 4));
        // The brand is lowercased. Brands containing "hei" or equal to the two listed are images;
        // any other brand after "ftyp" counts as video.
        if (brand.find("hei") != std::string::npos || brand == "mif1" || brand == "msf1") return "image";
        return "video";
    }
    return {};
}

std::string safeName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == '/' || c == '\\') c = '_';
    if (out.empty() || out == "." || out == "..")
        return "file_" + std::to_string(static_cast<long long>(std::time(nullptr)));
    return out;
}

bool isJunkName(std::string_view name) {
    if (!name.empty() && name.front() == '.') return true;
    std::string lower = toLowerASCII(name);
    if (lower == "thumbs.db" || lower == "desktop.ini") return true;
    // Only a name containing this word and ending in one of the four package extensions is hidden;
    // other names with the word are listed.
    if (lower.find("ferrolink") != std::string::npos) {
        for (const char* pkg : {".exe", ".dmg", ".zip", ".msi"})
            if (endsWith(lower, pkg)) return true;
    }
    return false;
}

std::string typeLabel(std::string_view type) {
    if (type == "image") return "图片";
    if (type == "video") return "视频";
    if (type == "text") return "文字";
    return "文件";
}

std::string senderLabel(std::string_view direction) { return direction == "phone" ? "手机" : "电脑"; }

std::string storedName(std::string_view safe_name, std::string_view type, std::string_view stamp, int n) {
    auto [base, ext] = splitExt(safe_name);
    // Example with stamp S: "cat.png" with n 2 gives "cat_S_2.png". An image "scan" gives
    // "scan_S.jpg", and a text "notes" gets no extension.
    if (ext.empty() && type == "image") ext = ".jpg";
    std::string out = base;
    out += '_';
    out += stamp;
    if (n > 1) out += "_" + std::to_string(n);
    out += ext;
    return out;
}

std::string resolveUploadName(std::string_view x_filename, std::string_view query_name,
                              std::string_view clock) {
    std::string raw(x_filename);
    if (raw.empty() || raw == "file.bin") raw = std::string(query_name);
    std::string name = raw;
    // A failed decode, or one that yields "", keeps the raw text. Example: an empty header with
    // query "a%20b.txt" gives "a b.txt".
    if (auto decoded = queryUnescape(raw); decoded && !decoded->empty()) name = *decoded;
    if (name.empty()) name = "file_" + std::string(clock) + ".bin";
    return name;
}

std::string textPreview(std::string_view text) {
    std::string t = trimSpace(text);
    if (t.size() <= 100) return t;
    return std::string(utf8PrefixBytes(t, 100)) + "...";
}

std::string contentDisposition(std::string_view content_type, std::string_view safe_name) {
    if (startsWith(content_type, "image/")) return "inline";
    bool plain_ok = true;
    for (unsigned char c : safe_name)
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7F) plain_ok = false;
    if (plain_ok) return "attachment; filename=\"" + std::string(safe_name) + "\"";

    // The plain form keeps UTF-8 as it stands for clients that ignore
    // filename*; only what would end the quoted string or the header goes.
    std::string plain(safe_name);
    for (char& ch : plain) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F) ch = '_';
    }
    static const char* kHex = "0123456789ABCDEF";
    std::string ext;
    // Each sanitised byte outside attr-char becomes '%' plus two uppercase hex digits. Example:
    // UTF-8 "é" (C3 A9) becomes "%C3%A9".
    for (unsigned char c : utf8Sanitize(safe_name)) {
        bool attr_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (attr_char) {
            ext.push_back(static_cast<char>(c));
        } else {
            ext.push_back('%');
            ext.push_back(kHex[c >> 4]);
            ext.push_back(kHex[c & 15]);
        }
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + ext;
}
