/*
 * Pure helpers of the updater, with no shared state. decodeUpdateInfo reads the first JSON value
 * and copies four text members out of it. parseVer turns a version text into a numeric triple, and
 * versionNewer compares two such triples field by field. parseURL is a strict splitter of the
 * scheme and authority; urlHostName and safeDownloadURL both rely on it. progressReport formats
 * download text and a percentage, and lastPathElement reduces a peer's request path to a single
 * name.
 */
#include "update/version_rules.h"

#include <cstdio>
#include <limits>
#include <optional>

#include "core/json_rules.h"
#include "core/text.h"

namespace {

// Builds the DOM of the first JSON value and stops there, so text after it
// (a second document, a stray line break, garbage) is ignored.
std::optional<Json> parseFirstValue(std::string_view text) {
    Json doc;
    // The false argument turns off exceptions, so a parse error is recorded in the parser instead
    // of thrown.
    nlohmann::detail::json_sax_dom_parser<Json> sax(doc, false);
    bool ok = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json,
                              /*strict=*/false);
    // strict=false lets sax_parse stop after the first value. Any error during that value still
    // fails here.
    if (!ok || sax.is_errored()) return std::nullopt;
    return doc;
}

// Reads one text member: missing or null leaves out untouched.
bool readText(const Json& obj, std::string_view name, std::string& out) {
    const Json* m = jsonMember(obj, name);
    // A member of the wrong type returns false and leaves out untouched.
    if (!m || m->is_null()) return true;
    if (!m->is_string()) return false;
    out = m->get<std::string>();
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads digits up to the first non-digit: "12rc" gives 12, and "" or "rc" gives 0. The guard stops
// n*10+d from passing INT64_MAX, so longer numbers stay at kMax.
int64_t leadingNumber(std::string_view piece) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t n = 0;
    for (char c : piece) {
        if (!isDigit(c)) break;
        int d = c - '0';
        n = n > (kMax - d) / 10 ? kMax : n * 10 + d;
    }
    return n;
}

struct urlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case, without port and brackets
};

// An empty string passes. That is why an empty port is accepted and why callers check for an empty
// host themselves.
bool allIn(std::string_view s, bool (*ok)(char)) {
    for (char c : s)
        if (!ok(c)) return false;
    return true;
}

bool hostNameChar(char c) { return isAlpha(c) || isDigit(c) || c == '.' || c == '-' || c == '_'; }
bool ipv6Char(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}
bool userInfoChar(char c) {
    static constexpr std::string_view kExtra = "-._~!$&'()*+,;=:%";
    return isAlpha(c) || isDigit(c) || kExtra.find(c) != std::string_view::npos;
}
bool schemeChar(char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }

// A strict reading of "scheme://[userinfo@]host[:port][/...]". Anything that
// two URL parsers might split differently is refused rather than guessed.
std::optional<urlParts> parseURL(std::string_view url) {
    // A blank, a control byte or DEL refuses the whole URL. Bytes of 0x80 and above pass this
    // loop, but hostNameChar rejects them in the host.
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return std::nullopt;
    }
    size_t colon = url.find(':');
    // The scheme must be non-empty and must start with a letter.
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(url[0])) return std::nullopt;
    std::string_view scheme = url.substr(0, colon);
    if (!allIn(scheme, schemeChar)) return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    if (!startsWith(rest, "//")) return std::nullopt;
    rest.remove_prefix(2);
    // The authority ends at the first "/", "?" or "#", or runs to the end of the text.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('\\') != std::string_view::npos) return std::nullopt;

    // The last "@" splits off the userinfo. userInfoChar does not accept "@", so a URL with
    // several "@" fails here.
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        if (!allIn(authority.substr(0, at), userInfoChar)) return std::nullopt;
        authority.remove_prefix(at + 1);
    }
    std::string_view host, port;
    if (startsWith(authority, "[")) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // For example, "[::1]:8443" gives the host "::1" and the port "8443". Only ":" and a port
        // may follow "]".
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port = after.substr(1);
        }
        if (!allIn(host, ipv6Char)) return std::nullopt;
    } else {
        // The last ":" splits off the port, so "a.b:443" gives "a.b" and "a.b:" gives an empty
        // port. For "a:b:1" the host "a:b" fails hostNameChar.
        size_t pc = authority.rfind(':');
        host = authority.substr(0, pc);
        if (pc != std::string_view::npos) port = authority.substr(pc + 1);
        if (!allIn(host, hostNameChar)) return std::nullopt;
    }
    if (!allIn(port, isDigit)) return std::nullopt;
    return urlParts{toLowerASCII(scheme), toLowerASCII(host)};
}

}  // namespace

Result<updateInfo> decodeUpdateInfo(std::string_view text) {
    auto doc = parseFirstValue(text);
    if (!doc) return makeError("version document is not JSON");
    updateInfo info;
    // A top-level null yields an empty info, and its empty Version makes runCheck report the
    // current version as the latest.
    if (doc->is_null()) return info;
    if (!doc->is_object()) return makeError("version document is not an object");
    bool ok = readText(*doc, "version", info.Version);
    // The readText call comes before "&& ok", so every member is read even after an earlier one
    // has failed.
    ok = readText(*doc, "notes", info.Notes) && ok;
    ok = readText(*doc, "win_url", info.WinURL) && ok;
    ok = readText(*doc, "mac_url", info.MacURL) && ok;
    if (!ok) return makeError("version document member of the wrong type");
    return info;
}

// Examples: " v2.10.0-rc1" gives {2, 10, 0}, and "1.2" gives {1, 2, 0}. A capital "V" is not
// dropped, so "V1.2" gives {0, 2, 0}. Any piece after the third is ignored.
versionTriple parseVer(std::string_view text) {
    std::string s = trimSpace(text);
    std::string_view v = s;
    if (startsWith(v, "v")) v.remove_prefix(1);
    v = v.substr(0, v.find_first_of("-+"));
    int64_t nums[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        size_t dot = v.find('.');
        nums[i] = leadingNumber(v.substr(0, dot));
        if (dot == std::string_view::npos) break;
        v.remove_prefix(dot + 1);
    }
    return {nums[0], nums[1], nums[2]};
}

bool versionNewer(std::string_view a, std::string_view b) {
    versionTriple x = parseVer(a), y = parseVer(b);
    // The fields are compared in order, so "1.10.0" is newer than "1.9.9". Equal versions give
    // false.
    if (x.major != y.major) return x.major > y.major;
    if (x.minor != y.minor) return x.minor > y.minor;
    return x.patch > y.patch;
}

std::string urlHostName(std::string_view url) {
    auto parts = parseURL(url);
    return parts ? parts->host : std::string();
}

bool safeDownloadURL(std::string_view url, std::string_view update_host,
                     std::string_view update_domain) {
    auto parts = parseURL(url);
    // Only https addresses with a non-empty host can pass.
    if (!parts || parts->scheme != "https" || parts->host.empty()) return false;
    const std::string& h = parts->host;
    std::string host = toLowerASCII(update_host);
    // An empty update_host skips the exact match and falls through to the domain rule.
    if (!host.empty() && h == host) return true;
    if (update_domain.empty()) return false;
    // With the domain "example.com", "cdn.example.com" passes, while "example.com" itself and
    // "badexample.com" fail.
    std::string suffix = "." + toLowerASCII(update_domain);
    // A label must stand in front of the domain: ".example.com" is no host.
    return h.size() > suffix.size() && endsWith(h, suffix);
}

downloadProgress progressReport(std::string_view version, uint64_t received, uint64_t announced) {
    constexpr double kMB = 1048576.0;
    char buf[64];
    downloadProgress p;
    p.message = "正在下载 v" + std::string(version) + "  ";
    // With no announced length, percent stays 0.
    if (announced == 0) {
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(received) / kMB);
        p.message += buf;
        return p;
    }
    std::snprintf(buf, sizeof buf, "%.1f MB / %.1f MB", static_cast<double>(received) / kMB,
                  static_cast<double>(announced) / kMB);
    p.message += buf;
    // For example, 5242880 of 20971520 bytes gives "5.0 MB / 20.0 MB" and 25. The percentage goes
    // above 100 if more bytes arrive than were announced.
    p.percent = static_cast<double>(received) / static_cast<double>(announced) * 100.0;
    return p;
}

// Trailing separators are stripped first, so "pkgs/a.exe/" gives "a.exe".
std::string lastPathElement(std::string_view rest) {
    while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
    size_t sep = rest.find_last_of("/\\");
    if (sep != std::string_view::npos) rest.remove_prefix(sep + 1);
    // A drive prefix left after the last separator is dropped: "C:a.exe" gives "a.exe", and "C:"
    // alone gives ".".
    if (rest.size() >= 2 && isAlpha(rest[0]) && rest[1] == ':') rest.remove_prefix(2);
    return rest.empty() ? std::string(".") : std::string(rest);
}
