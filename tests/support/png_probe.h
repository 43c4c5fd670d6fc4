// Test helpers for QR images: decode a PNG into grey pixels, and read a QR
// code back with zbarimg (Debian zbar-tools) when it is installed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // row by row
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

std::optional<GreyImage> decodePNG(const std::string& bytes);

bool haveZbarimg();
// The text of the one QR code in the PNG bytes, or nullopt.
std::optional<std::string> zbarDecode(const std::string& png_bytes);
