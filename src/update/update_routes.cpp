#include "update/update_routes.h"

#include <string_view>

#include "core/config.h"
#include "core/hint.h"
#include "core/status.h"
#include "core/tasks.h"
#include "core/text.h"
#include "http/static_files.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "update/update_check.h"
#include "update/version_rules.h"

namespace {

constexpr std::string_view kDownloadPrefix = "/api/update/download/";

// The folder is read afresh on every request and never created here.
std::string updatesDir() { return platform::joinPath(recvDir(), "updates"); }

// The file name inside a quoted header parameter: quotes and backslashes
// escaped, control characters (which would end the header) replaced.
std::string quotedFileName(const std::string& name) {
    std::string out;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            out.push_back('_');
            continue;
        }
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

void checkUpdateHandler(http::Request& req, http::Response& res) {
    if (req.method != "POST") {
        http::writeJSONError(res, "method not allowed");
        return;
    }
    // The hint goes first so the check's own hints, however quick, follow it.
    setUIHint("正在检查更新...");
    startTask("update-check", checkAndUpdate);
    http::writeJSON(res, jsonTable({{"ok", true}}));
}

void updateVersionHandler(http::Request&, http::Response& res) {
    auto doc = platform::readSmallFile(platform::joinPath(updatesDir(), "version.json"));
    if (!doc) {
        http::writeJSON(res, jsonTable({{"version", kVersion}, {"notes", "当前已是最新版本"}}));
        return;
    }
    res.setHeader("Content-Type", "application/json; charset=utf-8");
    res.setHeader("Cache-Control", "no-cache");
    res.status = 200;
    res.write(*doc);
}

void updateDownloadHandler(http::Request& req, http::Response& res) {
    std::string_view rest = req.path;
    if (startsWith(rest, kDownloadPrefix)) rest.remove_prefix(kDownloadPrefix.size());
    std::string name = lastPathElement(rest);
    std::string path = platform::joinPath(updatesDir(), name);
    auto st = platform::statPath(path);
    // A folder (the updates folder itself for an empty name) is no package.
    if (!st || !st->is_regular) {
        http::writeNotFound(res);
        return;
    }
    res.setHeader("Content-Disposition", "attachment; filename=\"" + quotedFileName(name) + "\"");
    http::serveFileContent(req, res, path);
}
