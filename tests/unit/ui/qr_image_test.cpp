#include "ui/qr_image.h"

#include <gtest/gtest.h>

#include <string>

#include "support/png_probe.h"

namespace {

// The modules of a code as drawn: the dark area's box, the module size and
// the margins around it.
struct Layout {
    int left = 0, top = 0, right = 0, bottom = 0;  // dark box, inclusive
    int scale = 0;
    int modules = 0;  // per side, quiet zone excluded
};

Layout measure(const GreyImage& img) {
    Layout l{img.width, img.height, -1, -1, 0, 0};
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (img.at(x, y) == 0) {
                l.left = std::min(l.left, x);
                l.top = std::min(l.top, y);
                l.right = std::max(l.right, x);
                l.bottom = std::max(l.bottom, y);
            }
    int span = l.right - l.left + 1;
    // Versions 1..40 have 21..177 modules; the largest module size that fits
    // the code and its quiet zone is the one used.
    for (int w = 21; w <= 177; w += 4) {
        int s = img.width / (w + 8);
        if (s > 0 && w * s == span) {
            l.scale = s;
            l.modules = w;
            break;
        }
    }
    return l;
}

TEST(QRImage, IsA256SquareOfWholeModulesCentredInsideItsQuietZone) {
    const std::string kTexts[] = {
        "hello",
        "ferrolink://pair?c=123456&r=https%3A%2F%2Frelay.ferrolink.app",
        std::string(600, 'a'),
    };
    for (const auto& text : kTexts) {
        SCOPED_TRACE(text.substr(0, 40));
        auto png = qrPNG(text);
        ASSERT_TRUE(png.has_value()) << png.error();
        auto img = decodePNG(*png);
        ASSERT_TRUE(img.has_value());
        EXPECT_EQ(img->width, 256);
        EXPECT_EQ(img->height, 256);

        for (uint8_t p : img->pixels) ASSERT_TRUE(p == 0 || p == 255) << int(p);
        Layout l = measure(*img);
        ASSERT_GT(l.scale, 0) << "dark area is not a whole number of modules";
        EXPECT_EQ(l.bottom - l.top, l.right - l.left);
        // Four modules of white at least on every side, and centred.
        EXPECT_GE(l.left, 4 * l.scale);
        EXPECT_GE(l.top, 4 * l.scale);
        EXPECT_GE(img->width - 1 - l.right, 4 * l.scale);
        EXPECT_LE(std::abs(l.left - (img->width - 1 - l.right)), 1);
        EXPECT_LE(std::abs(l.top - (img->height - 1 - l.bottom)), 1);
        // Every module is one colour throughout.
        for (int my = 0; my < l.modules; ++my)
            for (int mx = 0; mx < l.modules; ++mx) {
                int x0 = l.left + mx * l.scale, y0 = l.top + my * l.scale;
                uint8_t c = img->at(x0, y0);
                for (int dy = 0; dy < l.scale; ++dy)
                    for (int dx = 0; dx < l.scale; ++dx)
                        ASSERT_EQ(img->at(x0 + dx, y0 + dy), c) << "module " << mx << "," << my;
            }
    }
}

TEST(QRImage, DecodesBackToTheText) {
    if (!haveZbarimg()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    const std::string kTexts[] = {
        "http://192.168.1.20:8899",
        "ferrolink://pair?c=AB 12&r=http%3A%2F%2F127.0.0.1%3A9%2Frelay",
        "配对短码 青禾飞递",
        std::string(1500, 'z'),
    };
    for (const auto& text : kTexts) {
        SCOPED_TRACE(text.substr(0, 40));
        auto png = qrPNG(text);
        ASSERT_TRUE(png.has_value()) << png.error();
        EXPECT_EQ(zbarDecode(*png), text);
    }
}

TEST(QRImage, TextBeyondTheLargestCodeFails) {
    // Version 40 at level M holds 2331 bytes.
    auto png = qrPNG(std::string(2400, '\x80'));
    ASSERT_FALSE(png.has_value());
    EXPECT_EQ(png.error(), "qr failed");

    http::Response res;
    writeQRImage(res, std::string(5000, 'q'));
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, "qr failed\n");
    EXPECT_EQ(res.headers.get("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
