/*
 * Streams one relay inbox item into an upload spool on disk, then hands the finished spool to the
 * upload intake with direction "wan" under a name made safe by safeName. Any failure along the way
 * yields nullopt. The spool is created before the request so the body can be written chunk by
 * chunk as it arrives.
 */
#include "relay/inbox_item.h"

#include "core/text.h"
#include "store/naming.h"
#include "store/upload_intake.h"

std::string inboxItemName(const pendingItem& item) {
    // An item without a name is stored as file.bin, passed through safeName like any other name.
    return safeName(item.Name.empty() ? std::string_view("file.bin") : std::string_view(item.Name));
}

std::optional<std::string> fetchInboxItem(const DeviceIdentity& id, const pendingItem& item) {
    auto spool = UploadSpool::create(uploadSpoolDir());
    if (!spool) return std::nullopt;

    http::ClientRequest req;
    req.method = "GET";
    req.url = relayBase() + "/v1/xfer/get?id=" + queryEscape(item.ID);
    req.headers = {{"X-Device-Id", id.id}, {"X-Device-Secret", id.secret}};
    // Each chunk of the body is written straight to the spool; a failed write makes the sink
    // return false.
    req.sink = [&spool](const char* data, size_t n) { return spool->write(data, n).has_value(); };
    auto res = relayDo(std::move(req), RelayExchange::Transfer, {id.secret});
    if (!res || res->status >= 300) return std::nullopt;  // the spool removes its file
    auto spooled = spool->finish();
    if (!spooled) return std::nullopt;

    std::string name = inboxItemName(item);
    Json answer = saveUploadFile(std::move(*spooled), name, "wan");
    if (!jsonBool(answer, "ok")) return std::nullopt;
    std::string saved = jsonString(answer, "saved");
    // When the intake's answer has no saved member, the name that was asked for is returned.
    return saved.empty() ? name : saved;
}
