// The relay client and the relay wire protocol.
//
// Every request goes from this service to relayBase() followed by an endpoint
// path; the relay server never connects back. JSON exchanges:
//   POST /v1/pair/create  {device_id, device_secret, kind, name}
//        -> {ok, code, expires_in, error}
//   GET  /v1/pair/status?code=C   (identity headers) -> {ok, paired, bond_id, token, peer}
//   POST /v1/pair/join    {code, device_id, device_secret, kind, name}
//        -> {ok, bond_id, token, error, peer}
//   POST /v1/unpair       {bond_id, device_id, device_secret, token}   (answer not read)
//   POST /v1/presence     {bonds:[{bond_id, token}], device_id, device_secret, kind, name}
//        -> {ok, peers:[{bond_id, device_id, name, kind, online}]}
//   GET  /v1/xfer/pending (identity headers) -> {items:[{id, name, from_name, size}]}
// Raw transfers (built by the inbox and the relay push on relayDo):
//   POST /v1/xfer/put     item bytes; X-Device-Id, X-Device-Secret, X-Bond-Id,
//                         X-Bond-Token, X-To-Device, X-Filename
//   GET  /v1/xfer/get?id=I (identity headers) -> the item's bytes
// JSON bodies are compact with sorted keys; answers are read leniently (names
// without regard to case, unknown members ignored). The identity headers are
// X-Device-Id and X-Device-Secret. JSON exchanges are bounded by 12 seconds
// each; raw transfers fail after 12 seconds without progress.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/json_rules.h"
#include "core/result.h"
#include "http/client.h"

inline constexpr std::chrono::milliseconds kRelayTimeout{12'000};

// The bound of one relay exchange (kRelayTimeout unless a test changed it).
std::chrono::milliseconds relayTimeout();
void setRelayTimeoutForTest(std::chrono::milliseconds t);

// Answer records. Members missing from an answer keep their empty values.
struct relayPeer {
    std::string DeviceID;
    std::string Name;
    std::string Kind;
};
struct pairCreateAnswer {
    bool Ok = false;
    std::string Code;
    int64_t ExpiresIn = 0;
    std::string Error;
};
struct pairStatusAnswer {
    bool Ok = false;
    bool Paired = false;
    std::string BondID;
    std::string Token;
    relayPeer Peer;
};
struct pairJoinAnswer {
    bool Ok = false;
    std::string BondID;
    std::string Token;
    std::string Error;
    relayPeer Peer;
};
struct presencePeer {
    std::string BondID;
    std::string DeviceID;
    std::string Name;
    std::string Kind;
    bool Online = false;
};
struct presenceAnswer {
    bool Ok = false;
    std::vector<presencePeer> Peers;
};
struct pendingItem {
    std::string ID;
    std::string Name;
    std::string FromName;
    int64_t Size = 0;
};
struct pendingAnswer {
    std::vector<pendingItem> Items;
};

// Decoders: fill what can be read and report the first member of a wrong
// type (or a document that is not an object) as an error.
Status decodeAnswer(const Json& doc, pairCreateAnswer& out);
Status decodeAnswer(const Json& doc, pairStatusAnswer& out);
Status decodeAnswer(const Json& doc, pairJoinAnswer& out);
Status decodeAnswer(const Json& doc, presenceAnswer& out);
Status decodeAnswer(const Json& doc, pendingAnswer& out);

// Receives a parsed answer document.
using AnswerDecoder = std::function<Status(const Json&)>;
template <typename T>
AnswerDecoder into(T& record) {
    return [&record](const Json& doc) { return decodeAnswer(doc, record); };
}

// POSTs body (a JSON object) to relayBase()+path. Status >= 300 gives
// "relay <path>: <trimmed body>". With a decoder, the answer must be JSON.
Status wanPOST(const std::string& path, const Json& body, const AnswerDecoder& answer = nullptr);
// GETs relayBase()+path with the identity headers and decodes the answer.
// Status >= 300 gives "relay get: <trimmed body>".
Status wanGET(const std::string& path, const std::string& device_id, const std::string& device_secret,
              const AnswerDecoder& answer);

// The relay client for the raw transfers: sends req with the relay
// time-outs. Texts of the secrets given are masked in any error text.
enum class RelayExchange { Message, Transfer };
Result<http::ClientResponse> relayDo(http::ClientRequest req, RelayExchange kind,
                                     const std::vector<std::string>& secrets);

// Replaces every occurrence of each non-empty secret in text by "***".
std::string maskSecrets(std::string text, const std::vector<std::string>& secrets);
