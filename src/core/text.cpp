/*
 * Gathers the shared string helpers: trimming and ASCII case folding, percent-encoding for queries
 * and paths, UTF-8 measuring, cutting and repair, and fixed-format time stamps. The UTF-8 helpers
 * rest on utf8SeqLen, which validates one sequence, and treat an invalid byte as a one-byte unit,
 * so each step advances and a valid sequence is never split. The escape and unescape pairs differ
 * in how they treat '+', space and the sub-delimiter characters.
 */
#include "core/text.h"

#include "platform/clock.h"

#include <cstdio>
#include <cstring>

namespace {
// ASCII white space only; multi-byte spaces are handled inside trimSpace.
bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
int hexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
std::optional<std::string> unescape(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // A '%' needs two following characters: "%4" at the end gives nullopt, as does a
            // non-hex digit; "%41" gives 'A'.
            if (i + 2 >= s.size()) return std::nullopt;
            int hi = hexVal(s[i + 1]), lo = hexVal(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}
bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.' || c == '~';
}
// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t utf8SeqLen(std::string_view s, size_t i) {
    unsigned char c = s[i];
    if (c < 0x80) return 1;
    size_t n;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char cc = s[i + k];
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms are rejected: C0 80 decodes to 0 in two bytes, below 0x80, so its length is
    // 0.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
    // Surrogate halves and values beyond the Unicode range are invalid too.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}
}  // namespace

std::string trimSpace(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    // U+3000 (ideographic space) and U+00A0 are white space too.
    auto trimWide = [&](bool front) {
        for (;;) {
            std::string_view cur = s.substr(b, e - b);
            // Each entry is matched as whole bytes at the current edge, ASCII spaces between them
            // are eaten too, and the loop repeats until a pass removes nothing.
            static const char* kWide[] = {"\xE3\x80\x80", "\xC2\xA0", "\xC2\x85"};
            bool hit = false;
            for (const char* w : kWide) {
                std::string_view ws(w);
                if (front && cur.substr(0, ws.size()) == ws) { b += ws.size(); hit = true; }
                else if (!front && cur.size() >= ws.size() && cur.substr(cur.size() - ws.size()) == ws) { e -= ws.size(); hit = true; }
            }
            while (b < e && isSpace(s[b])) { ++b; hit = true; }
            while (e > b && isSpace(s[e - 1])) { --e; hit = true; }
            if (!hit) return;
        }
    };
    // The front is trimmed fully before the back; b never passes e, so an all-space input gives an
    // empty string.
    trimWide(true);
    trimWide(false);
    return std::string(s.substr(b, e - b));
}

std::string toLowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Only A to Z fold; bytes of 0x80 and above must match exactly.
bool equalsFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::optional<std::string> queryUnescape(std::string_view s) { return unescape(s, true); }
std::optional<std::string> pathUnescape(std::string_view s) { return unescape(s, false); }

std::string queryEscape(std::string_view s) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Space becomes '+', other reserved bytes %XX in upper-case hex: "a b/c" gives "a+b%2Fc".
        if (unreserved(c)) out.push_back(static_cast<char>(c));
        else if (c == ' ') out.push_back('+');
        else { out.push_back('%'); out.push_back(kHex[c >> 4]); out.push_back(kHex[c & 15]); }
    }
    return out;
}

std::string pathEscape(std::string_view s) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Path segments keep the sub-delimiters, ':' and '@'; space becomes %20 and '/' %2F.
        if (unreserved(c) || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' ||
            c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=' || c == ':' ||
            c == '@')
            out.push_back(static_cast<char>(c));
        else { out.push_back('%'); out.push_back(kHex[c >> 4]); out.push_back(kHex[c & 15]); }
    }
    return out;
}

std::string pathEscapeKeepSlash(std::string_view s) {
    std::string out;
    size_t i = 0;
    // Runs to i == size so the segment after the last '/' is escaped even when empty: "a b/" gives
    // "a%20b/", and "" gives "".
    while (i <= s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string_view::npos) j = s.size();
        out += pathEscape(s.substr(i, j - i));
        if (j < s.size()) out.push_back('/');
        i = j + 1;
    }
    return out;
}

std::optional<std::string> queryValue(std::string_view q, std::string_view key) {
    while (!q.empty()) {
        size_t amp = q.find('&');
        std::string_view part = q.substr(0, amp);
        // A part without '&' ends the scan; a part without '=' has an empty value.
        q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
        size_t eq = part.find('=');
        std::string_view k = part.substr(0, eq);
        std::string_view v = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
        auto dk = queryUnescape(k);
        // Keys are compared after decoding, so "na%6De=x" matches key "name"; the first match with
        // a decodable value wins.
        if (!dk || *dk != key) continue;
        auto dv = queryUnescape(v);
        if (!dv) continue;  // a malformed value is skipped, as Go's parser does
        return dv;
    }
    return std::nullopt;
}

size_t utf8Length(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        size_t l = utf8SeqLen(s, i);
        // An invalid byte counts as one character, so every byte is visited once.
        i += l ? l : 1;
        ++n;
    }
    return n;
}

std::string_view utf8PrefixBytes(std::string_view s, size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    size_t i = 0;
    while (i < s.size()) {
        size_t l = utf8SeqLen(s, i);
        if (!l) l = 1;
        // Stops before a sequence that would cross the limit: "aé" (61 C3 A9) cut to 2 bytes gives
        // "a".
        if (i + l > max_bytes) break;
        i += l;
    }
    return s.substr(0, i);
}

std::string_view utf8PrefixChars(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t k = 0; k < n && i < s.size(); ++k) {
        size_t l = utf8SeqLen(s, i);
        // With fewer than n characters the whole string is returned.
        i += l ? l : 1;
    }
    return s.substr(0, i);
}

std::string utf8Sanitize(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t l = utf8SeqLen(s, i);
        if (l) { out.append(s.substr(i, l)); i += l; }
        else { out.append("\xEF\xBF\xBD"); ++i; }
    }
    return out;
}

std::string localStamp(std::time_t t) {
    std::tm tm = platform::localTime(t);
    char buf[32];
    // Gives 15 characters in local time: date digits, an underscore, then time digits.
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
}

std::string localClock(std::time_t t) {
    std::tm tm = platform::localTime(t);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H%M%S", &tm);
    // Six digits: hour, minute, second in local time.
    return buf;
}

std::string httpDate(std::time_t t) {
    std::tm tm = platform::utcTime(t);
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[40];
    // Always 29 characters in UTC, the layout parseHttpDate accepts.
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

std::optional<std::time_t> parseHttpDate(std::string_view s) {
    // "Mon, 02 Jan 2006 15:04:05 GMT"
    static const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // The fixed length pins every field to a position; only the comma, "GMT" and the digit fields
    // are checked.
    if (s.size() != 29 || s[3] != ',' || s.substr(26) != "GMT") return std::nullopt;
    auto num = [&](size_t at, size_t len) -> int {
        int v = 0;
        for (size_t i = at; i < at + len; ++i) {
            // A non-digit makes the field -1, which the range check below rejects.
            if (s[i] < '0' || s[i] > '9') return -1;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    std::tm tm{};
    tm.tm_mday = num(5, 2);
    std::string_view mon = s.substr(8, 3);
    const char* at = std::strstr(kMonths, std::string(mon).c_str());
    // The offset must be a multiple of 3, so a match across two names, such as "anF", is refused.
    if (!at || (at - kMonths) % 3) return std::nullopt;
    tm.tm_mon = static_cast<int>((at - kMonths) / 3);
    tm.tm_year = num(12, 4) - 1900;
    tm.tm_hour = num(17, 2);
    tm.tm_min = num(20, 2);
    tm.tm_sec = num(23, 2);
    // The year check also rejects years before 1900.
    if (tm.tm_mday < 0 || tm.tm_year < 0 || tm.tm_hour < 0 || tm.tm_min < 0 || tm.tm_sec < 0)
        return std::nullopt;
    return platform::fromUtc(tm);
}

std::string htmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // Both quote kinds become numeric references, so the result can sit inside either kind
            // of attribute quote.
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}
