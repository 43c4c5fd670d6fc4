// HTTP handlers of the updater: the page's "check now" action, and the
// version document and packages that this desktop serves to other devices
// from the `updates` folder of its receive directory.
#pragma once
#include "http/message.h"

// POST /api/ui/check-update: starts an interactive check, answers at once.
void checkUpdateHandler(http::Request& req, http::Response& res);
// /api/update/version: updates/version.json as it is, else our own version.
void updateVersionHandler(http::Request& req, http::Response& res);
// /api/update/download/<name>: one file of the updates folder, as an
// attachment; only the last element of the path counts.
void updateDownloadHandler(http::Request& req, http::Response& res);
