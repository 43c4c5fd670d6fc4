// Share-area downloads: GET /topc/<name> streams a file of the share area to
// a phone, records who fetched it and, with auto-cleanup on, deletes it once
// somebody received it whole. preview=1, HEAD and other methods only look.
#pragma once
#include "http/message.h"

void shareDownloadHandler(http::Request& req, http::Response& res);
