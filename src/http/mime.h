// Content types: by file extension, and by the first bytes of a content
// (the same signatures browsers use, RFC 7231 style "type/subtype").
#pragma once
#include <string>
#include <string_view>

namespace http {
// ext includes the dot and is compared without case; "" when unknown.
std::string mimeByExtension(std::string_view ext);
// Looks at up to the first 512 bytes; never empty.
std::string sniffContentType(std::string_view head);
}  // namespace http
