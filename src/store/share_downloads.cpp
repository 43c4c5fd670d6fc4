#include "store/share_downloads.h"

#include "core/config.h"
#include "core/host_identity.h"
#include "core/text.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "send/pull_records.h"
#include "store/naming.h"
#include "store/storage_layout.h"

void shareDownloadHandler(http::Request& req, http::Response& res) {
    std::string requested;
    if (req.path.size() >= 6 && startsWith(req.path, "/topc/")) requested = req.path.substr(6);
    std::string name = safeName(requested);
    std::string dir = topcDir();
    std::string path = platform::joinPath(dir, name);
    // safeName leaves no separator, so this holds; it stays as the last guard.
    if (!(startsWith(path, platform::joinPath(dir, "")) || path == dir)) {
        http::writeNotFound(res);
        return;
    }
    auto file = platform::InFile::open(path);
    if (!file || !file->isRegular()) {
        http::writeNotFound(res);
        return;
    }
    uint64_t size = file->size();

    std::string type = sniffMIME(path);
    res.setHeader("Content-Type", type);
    res.setHeader("Content-Disposition", contentDisposition(type, name));

    // Only a whole copy in answer to a GET that is not a preview is a pull;
    // a copy that broke off never counts, so clean-up never deletes a file
    // nobody received.
    bool is_pull = req.method == "GET" && req.query("preview") != "1";
    std::string ip = clientIP(req.remote_addr);
    http::FileBody body;
    body.path = path;
    body.offset = 0;
    body.length = size;
    body.on_done = [is_pull, name, ip, path](bool complete) {
        if (!is_pull || !complete) return;
        noteFilePull(name, ip);
        if (autoCleanupEnabled()) {
            (void)platform::removeFile(path);
            forgetPulls(name);
        }
    };
    res.sendFile(std::move(body));
}
