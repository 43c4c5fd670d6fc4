// The UI hint (one status line any subsystem may set; the page shows it and
// the console echoes it), the last received item, and clipPreview, the one
// shortening rule for quoted texts.
#pragma once
#include <string>
#include <string_view>

inline constexpr const char* kDefaultHint = "青禾飞递已在运行，手机可自动发现此电脑";

struct lastRecvInfo {
    std::string Path;
    std::string Name;
    std::string Type;
    std::string Body;  // the text when Type is "text", else empty
};

void setUIHint(const std::string& text);
std::string getUIHint();
void setLastReceived(const std::string& path, const std::string& name, const std::string& type,
                     std::string_view data);
lastRecvInfo getLastReceived();
// Trimmed; more than 40 code points become the first 40 plus "…".
std::string clipPreview(std::string_view text);
// Console line with the product prefix "[青禾飞递] ".
void consoleLine(const std::string& text);
