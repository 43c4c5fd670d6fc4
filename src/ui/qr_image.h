// QR images: a text as a QR code (error-correction level M) drawn as a
// 256x256 PNG, black modules on white with the four-module quiet zone, every
// module the same whole number of pixels and the code centred. Used for the
// pairing link and the LAN address.
#pragma once
#include <string>

#include "core/result.h"
#include "http/message.h"

inline constexpr int kQRImageSize = 256;

// The PNG bytes, or an error when the text does not fit in any QR version.
Result<std::string> qrPNG(const std::string& text, int size = kQRImageSize);

// Answers the PNG of text (image/png, no-cache), or the plain-text 500
// "qr failed".
void writeQRImage(http::Response& res, const std::string& text);

// /api/ui/qr: the QR image of the LAN address; the query is ignored.
void writeQR(http::Request& req, http::Response& res);
