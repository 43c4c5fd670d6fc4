/*
 * Provides test helpers that turn PNG bytes into an 8-bit grey image with libpng's simplified API.
 * They also read a QR code by running zbarimg on a temporary copy of the PNG and returning its
 * trimmed output.
 */
#include "support/png_probe.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "support/service_fixture.h"

std::optional<GreyImage> decodePNG(const std::string& bytes) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
    // Requesting PNG_FORMAT_GRAY makes libpng convert any colour type to one byte per pixel, so
    // pixels holds width times height bytes; stride 0 means rows are packed.
    img.format = PNG_FORMAT_GRAY;
    GreyImage out;
    out.width = static_cast<int>(img.width);
    out.height = static_cast<int>(img.height);
    out.pixels.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&img);
        return std::nullopt;
    }
    return out;
}

bool haveZbarimg() { return platform::onSearchPath("zbarimg"); }

std::optional<std::string> zbarDecode(const std::string& png_bytes) {
    std::string dir = makeTempDir("zbar");
    std::string path = dir + "/qr.png";
    writeFile(path, png_bytes);
    auto res = platform::runHidden("zbarimg", {"--quiet", "--raw", "-Sbinary", path},
                                   {.wait = true, .stdin_text = std::nullopt, .capture_stdout = true});
    // The temporary folder is removed before any result is checked, so every path cleans up.
    removeTree(dir);
    if (!res) return std::nullopt;
    std::string text = res->stdout_text;
    // zbarimg ends its output with one line break.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // A nonzero exit gives nullopt even when some text was printed.
    if (res->exit_code != 0) return std::nullopt;
    return text;
}
