/*
 * Carries every JSON exchange with the relay and decodes the answers into the header's records.
 * wanPOST and wanGET build the request, and relayDo sets the time-outs and disables redirects.
 * decodeInto parses the body and runs an AnswerDecoder, which through into() calls one of the
 * decodeAnswer overloads. Those overloads use AnswerReader to copy members leniently and keep only
 * the first type error. Secrets taken from the request body or headers are masked in the
 * transport, status and decode error texts.
 */
#include "relay/relay_client.h"

#include <atomic>

#include "core/text.h"
#include "relay/identity.h"

namespace {

// Atomic so tests can change the bound while relay tasks run; it is read at each relayDo call.
std::atomic<int64_t> g_timeout_ms{kRelayTimeout.count()};

// JSON answers are small; anything bigger is not an answer of ours.
constexpr uint64_t kMaxAnswerBytes = 1 << 20;

// Reads members the way config.json is read: names without regard to case,
// null keeps the empty value, a member of another type is an error (the
// first one is kept) while the others are still read.
class AnswerReader {
public:
    // Holds references, so the object and the error string must outlive the reader. Nested readers
    // write into the same string, so the first failure anywhere is the one reported.
    AnswerReader(const Json& obj, std::string& err) : obj_(obj), err_(err) {}

    void text(std::string_view name, std::string& out) {
        const Json* m = jsonMember(obj_, name);
        if (!m || m->is_null()) return;
        // A wrong type leaves out unchanged and records the error; reading continues with the
        // later members.
        if (!m->is_string()) return fail(name, "a text");
        out = m->get<std::string>();
    }
    void boolean(std::string_view name, bool& out) {
        const Json* m = jsonMember(obj_, name);
        if (!m || m->is_null()) return;
        if (!m->is_boolean()) return fail(name, "a boolean");
        out = m->get<bool>();
    }
    void integer(std::string_view name, int64_t& out) {
        const Json* m = jsonMember(obj_, name);
        if (!m || m->is_null()) return;
        // A non-negative integer may be held as unsigned. Values above INT64_MAX
        // (9,223,372,036,854,775,807) fail instead of wrapping to a negative number.
        if (m->is_number_integer()) {
            out = m->get<int64_t>();
        } else if (m->is_number_unsigned()) {
            if (m->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return fail(name, "a whole number in range");
            out = static_cast<int64_t>(m->get<uint64_t>());
        } else {
            // Floats such as 600.0 are not whole numbers here and fail.
            fail(name, "a whole number");
        }
    }
    template <typename F>
    void object(std::string_view name, F&& fn) {
        const Json* m = jsonMember(obj_, name);
        if (!m || m->is_null()) return;
        if (!m->is_object()) return fail(name, "an object");
        // The inner reader shares err_, so a type error inside peer names the inner member, for
        // example "device_id", not "peer".
        AnswerReader inner(*m, err_);
        fn(inner);
    }
    template <typename T, typename F>
    void list(std::string_view name, std::vector<T>& out, F&& fn) {
        const Json* m = jsonMember(obj_, name);
        if (!m || m->is_null()) return;
        if (!m->is_array()) return fail(name, "a list");
        // A present list replaces what out held; an absent or null one keeps it.
        out.clear();
        for (const auto& e : *m) {
            T item{};
            if (e.is_object()) {
                AnswerReader inner(e, err_);
                fn(inner, item);
            } else if (!e.is_null()) {
                fail(name, "a list of objects");
            }
            // Every entry yields an item, so [null, {"id":"a"}] gives two items, the first empty.
            // A non-object entry that is not null also records an error but still adds an empty
            // item.
            out.push_back(std::move(item));
        }
    }

private:
    void fail(std::string_view name, const char* want) {
        // Only the first failure is kept; later ones are dropped.
        if (err_.empty()) err_ = "member \"" + std::string(name) + "\" is not " + want;
    }
    const Json& obj_;
    std::string& err_;
};

template <typename F>
Status readDocument(const Json& doc, F&& fn) {
    // A null document decodes as success with every member left at its empty value.
    if (doc.is_null()) return Status::ok();
    if (!doc.is_object()) return makeError("answer is not an object");
    std::string err;
    AnswerReader r(doc, err);
    fn(r);
    if (!err.empty()) return makeError(err);
    return Status::ok();
}

void readPeer(AnswerReader& r, relayPeer& p) {
    r.text("device_id", p.DeviceID);
    r.text("name", p.Name);
    r.text("kind", p.Kind);
}

// The secrets a JSON request carries: its device_secret and token members,
// at any depth.
void collectSecrets(const Json& v, std::vector<std::string>& out) {
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            // Only string values under these names are collected, with ASCII case ignored; a
            // non-string device_secret is searched for nested secrets instead.
            if (it.value().is_string() &&
                (equalsFoldASCII(it.key(), "device_secret") || equalsFoldASCII(it.key(), "token")))
                out.push_back(it.value().get<std::string>());
            else
                collectSecrets(it.value(), out);
        }
    } else if (v.is_array()) {
        for (const auto& e : v) collectSecrets(e, out);
    }
}

Status decodeInto(const std::string& body, const AnswerDecoder& answer, const std::string& what,
                  const std::vector<std::string>& secrets) {
    auto doc = jsonParse(body);
    // Both parse and decode failures are prefixed with what and passed through maskSecrets.
    if (!doc) return makeError(maskSecrets(what + ": unreadable answer: not JSON", secrets));
    if (auto st = answer(*doc); !st)
        return makeError(maskSecrets(what + ": unreadable answer: " + st.error(), secrets));
    return Status::ok();
}

}  // namespace

std::chrono::milliseconds relayTimeout() { return std::chrono::milliseconds(g_timeout_ms.load()); }
void setRelayTimeoutForTest(std::chrono::milliseconds t) { g_timeout_ms.store(t.count()); }

// A wrong type stops nothing: ok given as "yes" records an error, but code and expires_in are
// still filled.
Status decodeAnswer(const Json& doc, pairCreateAnswer& out) {
    return readDocument(doc, [&](AnswerReader& r) {
        r.boolean("ok", out.Ok);
        r.text("code", out.Code);
        r.integer("expires_in", out.ExpiresIn);
        r.text("error", out.Error);
    });
}

Status decodeAnswer(const Json& doc, pairStatusAnswer& out) {
    return readDocument(doc, [&](AnswerReader& r) {
        r.boolean("ok", out.Ok);
        r.boolean("paired", out.Paired);
        r.text("bond_id", out.BondID);
        r.text("token", out.Token);
        r.object("peer", [&](AnswerReader& p) { readPeer(p, out.Peer); });
    });
}

Status decodeAnswer(const Json& doc, pairJoinAnswer& out) {
    return readDocument(doc, [&](AnswerReader& r) {
        r.boolean("ok", out.Ok);
        r.text("bond_id", out.BondID);
        r.text("token", out.Token);
        r.text("error", out.Error);
        r.object("peer", [&](AnswerReader& p) { readPeer(p, out.Peer); });
    });
}

// After a decode error, the peers read so far stay in out, and wanPresenceOnce applies them.
Status decodeAnswer(const Json& doc, presenceAnswer& out) {
    return readDocument(doc, [&](AnswerReader& r) {
        r.boolean("ok", out.Ok);
        r.list("peers", out.Peers, [](AnswerReader& p, presencePeer& peer) {
            p.text("bond_id", peer.BondID);
            p.text("device_id", peer.DeviceID);
            p.text("name", peer.Name);
            p.text("kind", peer.Kind);
            p.boolean("online", peer.Online);
        });
    });
}

// This answer has no ok member; only the items list is read.
Status decodeAnswer(const Json& doc, pendingAnswer& out) {
    return readDocument(doc, [&](AnswerReader& r) {
        r.list("items", out.Items, [](AnswerReader& p, pendingItem& item) {
            p.text("id", item.ID);
            p.text("name", item.Name);
            p.text("from_name", item.FromName);
            p.integer("size", item.Size);
        });
    });
}

std::string maskSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& s : secrets) {
        // An empty secret is skipped because find of an empty string matches at every position.
        if (s.empty()) continue;
        // The search resumes at pos + 3, just past the inserted "***". For example, secret "ab" in
        // "abab" becomes "***ab" and then "******".
        for (size_t pos = text.find(s); pos != std::string::npos; pos = text.find(s, pos + 3))
            text.replace(pos, s.size(), "***");
    }
    return text;
}

Result<http::ClientResponse> relayDo(http::ClientRequest req, RelayExchange kind,
                                     const std::vector<std::string>& secrets) {
    auto t = relayTimeout();
    // Message exchanges get a whole-request timeout and the 1 MiB body cap. Transfers get only
    // connect and idle bounds and are not given max_body here.
    if (kind == RelayExchange::Message) {
        req.timeout = t;
        req.max_body = kMaxAnswerBytes;
    } else {
        // Items may be large: the bound is on silence, not on the whole
        // transfer, so a slow but moving link still gets through.
        req.connect_timeout = t;
        req.idle_timeout = t;
    }
    req.follow_redirects = false;  // credentials go to the relay base only
    auto res = http::httpDo(req);
    // The transport error is masked; a response of any status is returned for the caller to judge.
    if (!res) return makeError(maskSecrets(res.error(), secrets));
    return res;
}

Status wanPOST(const std::string& path, const Json& body, const AnswerDecoder& answer) {
    std::vector<std::string> secrets;
    // The secrets come from the body itself: device_secret and token members at any depth.
    collectSecrets(body, secrets);
    http::ClientRequest req;
    req.method = "POST";
    req.url = relayBase() + path;
    req.headers = {{"Content-Type", "application/json"}};
    req.body = jsonMarshal(body);
    auto res = relayDo(std::move(req), RelayExchange::Message, secrets);
    if (!res) return makeError(res.error());
    if (res->status >= 300)
        return makeError(maskSecrets("relay " + path + ": " + trimSpace(res->body), secrets));
    // Without a decoder, any body with a status below 300 is accepted unread, even one that is not
    // JSON.
    if (!answer) return Status::ok();
    return decodeInto(res->body, answer, "relay " + path, secrets);
}

Status wanGET(const std::string& path, const std::string& device_id, const std::string& device_secret,
              const AnswerDecoder& answer) {
    // Errors say "relay get" and do not include the path or its query.
    std::vector<std::string> secrets{device_secret};
    http::ClientRequest req;
    req.method = "GET";
    req.url = relayBase() + path;
    req.headers = {{"X-Device-Id", device_id}, {"X-Device-Secret", device_secret}};
    auto res = relayDo(std::move(req), RelayExchange::Message, secrets);
    if (!res) return makeError(res.error());
    if (res->status >= 300) return makeError(maskSecrets("relay get: " + trimSpace(res->body), secrets));
    return decodeInto(res->body, answer, "relay get", secrets);
}
