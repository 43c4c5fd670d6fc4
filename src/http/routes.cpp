#include "http/routes.h"

#include <memory>

#include "core/assets.h"
#include "core/config.h"
#include "core/status.h"
#include "core/text.h"
#include "http/static_files.h"
#include "lan/peer_registry.h"
#include "platform/paths.h"
#include "relay/pairing.h"
#include "store/listings.h"
#include "store/share_downloads.h"
#include "store/share_watch.h"
#include "store/upload_intake.h"
#include "ui/launch.h"
#include "ui/pair_routes.h"
#include "ui/qr_image.h"
#include "update/update_routes.h"

namespace http {

namespace {

void writeStatus(Response& res) {
    res.setHeader("Content-Type", "application/json; charset=utf-8");
    res.body = statusBody();
}

void rootHandler(Request& req, Response& res) {
    if (req.path != "/") {
        writeNotFound(res);
        return;
    }
    writeStatus(res);
}

void statusHandler(Request&, Response& res) { writeStatus(res); }

void showHandler(Request&, Response& res) {
    requestShowWindow();
    writeJSON(res, jsonTable({{"ok", true}}));
}

void iconHandler(Request&, Response& res) {
    res.setHeader("Cache-Control", "no-cache");
    res.write(assets::find("icon.png"));  // type sniffed by the server
}

Handler linuxHandler() {
    std::string dir = platform::joinPath(recvDir(), "linux");
    (void)platform::makeDirs(dir, 0755);
    return [dir](Request& req, Response& res) {
        std::string rel = req.path.substr(std::string_view("/linux/").size());
        serveStatic(req, res, dir, rel);
    };
}

}  // namespace

Mux buildMux() {
    Mux mux;
    // Peer routes: phones and other desktops.
    mux.handle("/",              rootHandler);     // status answer, else 404
    mux.handle("/api/status",    statusHandler);
    mux.handle("/api/ui/show",   showHandler);
    mux.handle("/api/update/version",   updateVersionHandler);
    mux.handle("/api/update/download/", updateDownloadHandler);  // last path element only
    mux.handle("/api/files",     filesHandler);           // received items and share area
    mux.handle("/api/wait-share", waitShareHandler);      // long-poll, ?since=<sig>
    mux.handle("/upload",        uploadHandler);          // POST raw body, X-Filename
    mux.handle("/topc/",         shareDownloadHandler);   // share-area download, ?preview=1
    mux.handle("/icon.png",      iconHandler);
    // UI routes: the web page.
    mux.handle("/api/ui/qr",         writeQR);           // QR image of the LAN address
    mux.handle("/api/ui/pair-qr",    writePairQR);       // QR image of ?t= or the open pairing link
    mux.handle("/api/ui/pair-start", pairStartHandler);  // POST: open a pairing code
    mux.handle("/api/ui/pair-join",  pairJoinHandler);   // POST {code}
    mux.handle("/api/ui/unpair",     unpairHandler);     // POST {bond_id}
    mux.handle("/api/ui/check-update", checkUpdateHandler);  // POST: check now
    mux.handle("/linux/",        linuxHandler());  // static files of recv_dir/linux
    return mux;
}

Handler peerMiddleware(Mux mux) {
    auto shared = std::make_shared<const Mux>(std::move(mux));
    return [shared](Request& req, Response& res) {
        const std::string& p = req.path;
        if (p == "/api/status" || p == "/api/files" || p == "/upload" || startsWith(p, "/topc/"))
            notePeer(req);
        shared->serve(req, res);
    };
}

}  // namespace http
