// The route table: exact patterns and subtree patterns (ending in '/'), the
// longest match wins and "/" takes whatever nothing else matches. Unclean
// paths and subtree roots without their slash are redirected (301) first.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace http {

// The clean form of a URL path: '.' and '..' resolved, repeated slashes
// folded, a final slash kept. Always starts with '/'.
std::string cleanPath(std::string_view path);

class Mux {
public:
    void handle(std::string pattern, Handler handler);
    void serve(Request& req, Response& res) const;
    // The pattern that would serve path, or "" when none.
    std::string match(std::string_view path) const;

private:
    struct Route {
        std::string pattern;
        Handler handler;
    };
    const Route* find(std::string_view path) const;
    bool hasPattern(std::string_view pattern) const;
    std::vector<Route> routes_;
};

}  // namespace http
