// The one way JSON is written by this service, and the lenient way it is read.
//
// Writing: compact; records keep their declared member order, tables are built
// with sorted keys (jsonTable); '<' '>' '&' become \u003c \u003e \u0026; U+2028
// and U+2029 are escaped; invalid UTF-8 becomes U+FFFD.
// Reading: member names match without regard to case, the later duplicate wins,
// unknown members are ignored and text that is not well-formed changes nothing.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// Compact encoding. Returns {"ok":false} when the value cannot be encoded.
std::string jsonMarshal(const Json& value);
// Indented encoding (two blanks, "key": value), no final line break.
std::string jsonMarshalIndent(const Json& value);
// Appends s as a JSON string by the rules above, for large answers written
// straight to text instead of through Json values.
void jsonAppendString(std::string& out, std::string_view s);

// A table (map) value: keys sorted by byte order.
Json jsonTable(const std::map<std::string, Json>& members);

// Parses text; nullopt when it is not well-formed JSON.
std::optional<Json> jsonParse(std::string_view text);

// Lenient member access on an object: case-insensitive, last match wins.
// Returns nullptr when the value is not an object or has no such member.
const Json* jsonMember(const Json& obj, std::string_view name);
// Typed reads: the fallback when the member is missing or of another type.
std::string jsonString(const Json& obj, std::string_view name, std::string fallback = {});
bool jsonBool(const Json& obj, std::string_view name, bool fallback = false);
std::optional<bool> jsonOptBool(const Json& obj, std::string_view name);
int64_t jsonInt(const Json& obj, std::string_view name, int64_t fallback = 0);
