/*
 * Renders text as a QR code PNG. libqrencode produces the module grid. qrPNG scales the grid into
 * a square 8-bit grey pixel buffer with a four-module quiet border, and encodeGreyPNG writes that
 * buffer into a string through libpng. writeQRImage serves the result, and writeQR serves the code
 * for localURL().
 */
#include "ui/qr_image.h"

#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>
#include <qrencode.h>

#include "core/host_identity.h"

namespace {

constexpr int kQuietModules = 4;

void appendPNG(png_structp png, png_bytep data, png_size_t len) {
    // The io pointer is the output string that encodeGreyPNG set with png_set_write_fn.
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), len);
}

// Output goes straight into a string, so there is nothing to flush.
void flushPNG(png_structp) {}

// Encodes an 8-bit grey image. Kept free of objects with destructors because
// libpng reports errors by longjmp back into this frame.
bool encodeGreyPNG(std::string* out, png_bytep* rows, int size) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng longjmps here on any error. The structs are freed, and the caller discards whatever
    // partial output was written.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, appendPNG, flushPNG);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Result<std::string> qrPNG(const std::string& text, int size) {
    // Texts with a NUL byte go in byte mode whole; others may mix modes.
    QRcode* code = std::memchr(text.data(), 0, text.size())
        ? QRcode_encodeData(static_cast<int>(text.size()),
                            reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M)
        : QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) return makeError("qr failed");

    // Example: a 29-module code plus 8 quiet modules is 37. With size 256, scale is 256/37 = 6, so
    // the code covers 222 pixels.
    int modules = code->width + 2 * kQuietModules;
    int scale = size / modules;
    // A size smaller than the module count would need modules under one pixel wide, so it fails.
    if (scale < 1) {
        QRcode_free(code);
        return makeError("qr failed");
    }
    // Centres the grid. With the numbers above, (256 - 222)/2 = 17 pixels of slack plus 4*6 = 24
    // pixels of quiet zone gives an offset of 41.
    int offset = (size - scale * modules) / 2 + kQuietModules * scale;
    // Starts all white (0xFF). Only dark modules are painted black (0x00).
    std::vector<unsigned char> pixels(static_cast<size_t>(size) * size, 0xFF);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Only the low bit of each module byte marks a dark module.
            if (!(code->data[y * code->width + x] & 1)) continue;
            for (int dy = 0; dy < scale; ++dy) {
                unsigned char* row = &pixels[static_cast<size_t>(offset + y * scale + dy) * size];
                std::memset(row + offset + x * scale, 0x00, static_cast<size_t>(scale));
            }
        }
    }
    QRcode_free(code);

    // The rows point into pixels, which must stay alive until encodeGreyPNG returns.
    std::vector<png_bytep> rows(static_cast<size_t>(size));
    for (int y = 0; y < size; ++y) rows[y] = &pixels[static_cast<size_t>(y) * size];
    std::string out;
    if (!encodeGreyPNG(&out, rows.data(), size)) return makeError("qr failed");
    return out;
}

void writeQRImage(http::Response& res, const std::string& text) {
    auto png = qrPNG(text);
    if (!png) {
        http::writeError(res, "qr failed", 500);
        return;
    }
    res.setHeader("Content-Type", "image/png");
    res.setHeader("Cache-Control", "no-cache");
    res.setStatus(200);
    res.write(*png);
}

void writeQR(http::Request&, http::Response& res) {
    writeQRImage(res, localURL());
    // Only a successful image gets "Access-Control-Allow-Origin: *", so pages from any origin can
    // load it.
    if (res.status == 200) res.setHeader("Access-Control-Allow-Origin", "*");
}
