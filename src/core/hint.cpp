/*
 * Holds two pieces of shared state, the current hint text and the last received item, each behind
 * its own mutex, and writes prefixed console lines. setUIHint stores the text and then echoes it
 * through consoleLine; the getters return copies.
 */
#include "core/hint.h"

#include <cstdio>
#include <mutex>

#include "core/text.h"

namespace {
std::mutex g_hint_mu;
std::string g_hint;
std::mutex g_last_mu;
lastRecvInfo g_last;
// Serialises console output so lines from different threads do not interleave.
std::mutex g_console_mu;
}  // namespace

void consoleLine(const std::string& text) {
    std::lock_guard<std::mutex> lk(g_console_mu);
    std::fputs("[青禾飞递] ", stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void setUIHint(const std::string& text) {
    {
        std::lock_guard<std::mutex> lk(g_hint_mu);
        g_hint = text;
    }
    consoleLine(text);
}

std::string getUIHint() {
    std::lock_guard<std::mutex> lk(g_hint_mu);
    return g_hint;
}

void setLastReceived(const std::string& path, const std::string& name, const std::string& type,
                     std::string_view data) {
    // Only a text item keeps its body; for other types data is not copied. The record is built
    // before locking to keep the lock short.
    lastRecvInfo rec{path, name, type, type == "text" ? std::string(data) : std::string()};
    std::lock_guard<std::mutex> lk(g_last_mu);
    g_last = std::move(rec);
}

lastRecvInfo getLastReceived() {
    std::lock_guard<std::mutex> lk(g_last_mu);
    return g_last;
}

std::string clipPreview(std::string_view text) {
    std::string t = trimSpace(text);
    // Counts code points, an invalid byte counting as one: 41 code points become the first 40 plus
    // the ellipsis.
    if (utf8Length(t) <= 40) return t;
    return std::string(utf8PrefixChars(t, 40)) + "…";
}
