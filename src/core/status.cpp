#include "core/status.h"

#include "core/config.h"
#include "core/host_identity.h"

Json statusMap() {
    return jsonTable({
        {"ok", true},
        {"service", kServiceWord},
        {"version", kVersion},
        {"name", computerName()},
        {"os", kOSName},
        {"ip", localIP()},
        {"port", kServicePort},
        {"recv_dir", recvDir()},
        {"topc_dir", topcDir()},
    });
}
