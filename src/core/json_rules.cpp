/*
 * Encodes Json values to text by fixed escaping rules and reads them leniently. writeValue walks a
 * value recursively and sends every string and key through writeString; one unsupported value
 * anywhere makes the public encoders return {"ok":false} instead of partial text. The typed
 * readers all go through jsonMember, so they match names and fall back the same way.
 */
#include "core/json_rules.h"

#include <cstdio>

#include "core/text.h"

namespace {

void writeString(std::string& out, std::string_view s) {
    static const char* kHex = "0123456789abcdef";
    out.push_back('"');
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = s[i];
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '<': case '>': case '&':
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
                continue;
            default: break;
        }
        if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
            continue;
        }
        if (c < 0x80) { out.push_back(static_cast<char>(c)); continue; }
        // Multi-byte: validate the sequence, escape U+2028/U+2029.
        std::string_view rest = s.substr(i);
        // Takes one sequence: a valid one in full, or an invalid lead byte alone.
        std::string_view one = utf8PrefixChars(rest, 1);
        if (utf8Sanitize(one) != one) {
            // Each bad byte becomes its own U+FFFD and the loop moves on by that single byte.
            out += "\xEF\xBF\xBD";
            continue;
        }
        if (one == "\xE2\x80\xA8") out += "\\u2028";
        else if (one == "\xE2\x80\xA9") out += "\\u2029";
        else out.append(one);
        // Skips the rest of the sequence; the loop's own ++i covers the last byte.
        i += one.size() - 1;
    }
    out.push_back('"');
}

bool writeValue(std::string& out, const Json& v, int indent, int depth) {
    // With indent 2 and depth 1 this writes a line break and 2 spaces; compact mode writes
    // nothing.
    auto newline = [&](int d) {
        if (indent <= 0) return;
        out.push_back('\n');
        out.append(static_cast<size_t>(indent * d), ' ');
    };
    switch (v.type()) {
        case Json::value_t::null: out += "null"; return true;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return true;
        case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); return true;
        case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); return true;
        case Json::value_t::number_float: {
            double d = v.get<double>();
            // NaN is the only value not equal to itself; NaN or infinity fails the whole encoding.
            if (d != d || d == 1.0 / 0.0 || d == -1.0 / 0.0) return false;  // NaN/Inf: unsupported
            out += v.dump();
            return true;
        }
        case Json::value_t::string: writeString(out, v.get_ref<const std::string&>()); return true;
        case Json::value_t::array: {
            out.push_back('[');
            // Empty containers stay on one line as [] or {} even when indenting.
            if (v.empty()) { out.push_back(']'); return true; }
            bool first = true;
            for (const auto& e : v) {
                if (!first) out.push_back(',');
                first = false;
                newline(depth + 1);
                if (!writeValue(out, e, indent, depth + 1)) return false;
            }
            newline(depth);
            out.push_back(']');
            return true;
        }
        case Json::value_t::object: {
            out.push_back('{');
            if (v.empty()) { out.push_back('}'); return true; }
            bool first = true;
            // ordered_json keeps insertion order, so members come out in the order they were set.
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                newline(depth + 1);
                writeString(out, it.key());
                out.push_back(':');
                // Indented output puts one space after the colon; compact output none.
                if (indent > 0) out.push_back(' ');
                if (!writeValue(out, it.value(), indent, depth + 1)) return false;
            }
            newline(depth);
            out.push_back('}');
            return true;
        }
        default: return false;  // binary or discarded
    }
}

}  // namespace

std::string jsonMarshal(const Json& value) {
    std::string out;
    if (!writeValue(out, value, 0, 0)) return "{\"ok\":false}";
    return out;
}

void jsonAppendString(std::string& out, std::string_view s) { writeString(out, s); }

std::string jsonMarshalIndent(const Json& value) {
    std::string out;
    if (!writeValue(out, value, 2, 0)) return "{\"ok\":false}";
    return out;
}

Json jsonTable(const std::map<std::string, Json>& members) {
    Json obj = Json::object();
    for (const auto& [k, v] : members) obj[k] = v;
    return obj;
}

std::optional<Json> jsonParse(std::string_view text) {
    // Exceptions are turned off, so bad text yields a discarded value instead of throwing.
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

const Json* jsonMember(const Json& obj, std::string_view name) {
    if (!obj.is_object()) return nullptr;
    const Json* found = nullptr;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (equalsFoldASCII(it.key(), name)) found = &it.value();
    return found;
}

std::string jsonString(const Json& obj, std::string_view name, std::string fallback) {
    const Json* m = jsonMember(obj, name);
    if (!m || !m->is_string()) return fallback;
    return m->get<std::string>();
}

bool jsonBool(const Json& obj, std::string_view name, bool fallback) {
    const Json* m = jsonMember(obj, name);
    if (!m || !m->is_boolean()) return fallback;
    return m->get<bool>();
}

std::optional<bool> jsonOptBool(const Json& obj, std::string_view name) {
    const Json* m = jsonMember(obj, name);
    if (!m || !m->is_boolean()) return std::nullopt;
    return m->get<bool>();
}

int64_t jsonInt(const Json& obj, std::string_view name, int64_t fallback) {
    const Json* m = jsonMember(obj, name);
    if (!m || !m->is_number()) return fallback;
    // A float is truncated toward zero: 2.9 gives 2, -2.9 gives -2.
    if (m->is_number_float()) return static_cast<int64_t>(m->get<double>());
    return m->get<int64_t>();
}
