// The page's relay actions: open a pairing code, join one, give up a bond.
// All three are POST only and answer JSON.
#pragma once
#include "http/message.h"

void pairStartHandler(http::Request& req, http::Response& res);  // /api/ui/pair-start
void pairJoinHandler(http::Request& req, http::Response& res);   // /api/ui/pair-join
void unpairHandler(http::Request& req, http::Response& res);     // /api/ui/unpair
