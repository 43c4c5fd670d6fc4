/*
 * HTTP handlers for pairing. Each one checks POST through requirePost, reads its small JSON body
 * through readJSONBody when it needs one, calls into the relay pairing code, and answers with
 * writeJSON or writeJSONError.
 */
#include "ui/pair_routes.h"

#include "relay/identity.h"
#include "relay/pairing.h"
#include "relay/relay_client.h"

namespace {

// The page sends a few short members; a longer body is not one of its own.
constexpr size_t kMaxBody = 64 * 1024;

bool requirePost(const http::Request& req, http::Response& res) {
    if (req.method == "POST") return true;
    http::writeJSONError(res, "method not allowed");
    return false;
}

// The JSON object of the body, read leniently: anything unreadable leaves an
// empty object, so every member keeps its empty value.
Json readJSONBody(http::Request& req) {
    if (!req.body) return Json::object();
    std::string text;
    char buf[8192];
    for (;;) {
        auto n = req.body->read(buf, sizeof buf);
        // A read error and a zero-byte read both end the loop, so a broken body is parsed from
        // whatever arrived.
        if (!n || *n == 0) break;
        text.append(buf, *n);
        // Gives up once 64 KiB is passed, without reading the rest of the body.
        if (text.size() > kMaxBody) return Json::object();
    }
    auto doc = jsonParse(text);
    // Valid JSON that is not an object, such as [1,2], also gives an empty object.
    return doc && doc->is_object() ? *doc : Json::object();
}

}  // namespace

void pairStartHandler(http::Request& req, http::Response& res) {
    if (!requirePost(req, res)) return;
    auto started = startPairHost();
    if (!started) {
        http::writeJSONError(res, started.error());
        return;
    }
    // "qr" carries the pairing link as text. The page gets the image separately.
    http::writeJSON(res, jsonTable({{"ok", true},
                                    {"code", started->code},
                                    {"expires_in", started->expires_in},
                                    {"qr", started->link},
                                    {"relay", relayBase()}}));
}

void pairJoinHandler(http::Request& req, http::Response& res) {
    if (!requirePost(req, res)) return;
    Json body = readJSONBody(req);
    if (auto st = joinPairCode(jsonString(body, "code")); !st) {
        http::writeJSONError(res, st.error());
        return;
    }
    http::writeJSON(res, jsonTable({{"ok", true}}));
}

void unpairHandler(http::Request& req, http::Response& res) {
    if (!requirePost(req, res)) return;
    std::string bond_id = jsonString(readJSONBody(req), "bond_id");
    std::string token;
    // An unknown bond_id leaves token empty, and the unpair request is still sent with it.
    for (const auto& b : listBonds()) {
        if (b.BondID == bond_id) {
            token = b.Token;
            break;
        }
    }
    DeviceIdentity id = ensureDeviceIdentity();
    // The bond goes locally whatever the relay answers.
    (void)wanPOST("/v1/unpair", jsonTable({{"device_id", id.id},
                                           {"device_secret", id.secret},
                                           {"bond_id", bond_id},
                                           {"token", token}}));
    removeBond(bond_id);
    http::writeJSON(res, jsonTable({{"ok", true}}));
}
