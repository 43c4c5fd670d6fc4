/*
 * Table-driven tests of the naming rules: extension splitting, typing by extension or by leading
 * bytes, safe and stored names, junk detection, labels, upload-name decoding, text previews and
 * Content-Disposition headers. Functions that use the time either take a fixed stamp string, or
 * the test brackets their result with clock reads.
 */
#include "store/naming.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <string>

namespace {

// The extension runs from the last dot, but only when no '/' or '\\' follows it; a leading dot
// counts, so .bashrc is all extension with an empty base. splitExt always rejoins to the name.
TEST(Naming, ExtensionRule) {
    struct Case { const char* name; const char* ext; const char* base; };
    constexpr Case kCases[] = {
        {"photo.JPG", ".JPG", "photo"},
        {"archive.tar.gz", ".gz", "archive.tar"},
        {"README", "", "README"},
        {"a.b/c", "", "a.b/c"},
        {"a.b\\c", "", "a.b\\c"},
        {".bashrc", ".bashrc", ""},
        {"trailing.", ".", "trailing"},
        {"", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileExt(c.name), c.ext);
        auto [base, ext] = splitExt(c.name);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(ext, c.ext);
    }
}

// Case is ignored and only the last extension counts, so archive.tar.gz is a file; a bare "jpg"
// with no dot is a file, and x.jp shows that a prefix of an extension is not enough.
TEST(Naming, ClassifyByExtension) {
    struct Case { const char* name; const char* type; };
    constexpr Case kCases[] = {
        {"IMG_0001.HEIC", "image"}, {"a.jpeg", "image"},     {"logo.svg", "image"},
        {"clip.MP4", "video"},      {"x.3gp", "video"},      {"movie.flv", "video"},
        {"notes.TXT", "text"},      {"conf.yml", "text"},    {"data.json", "text"},
        {"archive.tar.gz", "file"}, {"README", "file"},      {"report.pdf", "file"},
        {"jpg", "file"},            {"a.jpg/b", "file"},     {"x.jp", "file"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify(c.name), c.type);
    }
}

// typeExtensions gives a comma-separated list for each type in kItemTypes; each entry after a
// one-letter base must classify back to that type, in lower and in upper case.
TEST(Naming, EveryListedExtensionTypesAsItsOwnList) {
    // An extension on two lists would type as the earlier list's type.
    size_t count = 0;
    for (const char* type : kItemTypes) {
        std::string list(typeExtensions(type));
        size_t start = 0;
        while (start < list.size()) {
            size_t comma = list.find(',', start);
            // The last entry has no trailing comma, so the end of the string closes it.
            if (comma == std::string::npos) comma = list.size();
            std::string ext = list.substr(start, comma - start);
            SCOPED_TRACE(ext);
            EXPECT_EQ(classify("x" + ext), type);
            std::string upper = ext;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(classify("X" + upper), type);
            ++count;
            start = comma + 1;
        }
    }
    // 27 extensions in all; the video list checked next accounts for eight of them.
    EXPECT_EQ(count, 11u + 8u + 8u);
    EXPECT_EQ(typeExtensions("video"), ".mp4,.mov,.avi,.mkv,.webm,.m4v,.3gp,.flv");
}

// sniffBytes types a buffer by its first bytes and returns "" when it is too short or not
// recognised. The table marks the minimum length for each signature: a png signature one byte
// short fails, and a RIFF container counts only in its webp form. For ftyp boxes the brand
// decides: heic, HEIX, mif1 and msf1 are images, while isom and avif are videos.
TEST(Naming, SniffBytes) {
    using std::string;
    struct Case { const char* name; string bytes; const char* want; };
    const Case kCases[] = {
        {"jpeg in 5 bytes", string("\xFF\xD8\xFF\xE0\x00", 5), "image"},
        {"jpeg cut to 2", string("\xFF\xD8", 2), ""},
        {"png", string("\x89PNG\r\n\x1a\n", 8), "image"},
        {"png too short", string("\x89PNG\r\n\x1a", 7), ""},
        {"webp", string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image"},
        {"riff wav", string("RIFF\x10\x00\x00\x00WAVEfmt ", 16), ""},
        {"gif89a", "GIF89a", "image"},
        {"gif in 5 bytes", "GIF89", ""},
        {"mp4 isom", string("\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00", 16), "video"},
        {"heic", string("\x00\x00\x00\x18" "ftypheic\x00\x00\x00\x00", 16), "image"},
        {"heif upper brand", string("\x00\x00\x00\x18" "ftypHEIX", 12), "image"},
        {"mif1", string("\x00\x00\x00\x18" "ftypmif1", 12), "image"},
        {"msf1", string("\x00\x00\x00\x18" "ftypmsf1", 12), "image"},
        {"avif is video", string("\x00\x00\x00\x18" "ftypavif", 12), "video"},
        {"ftyp too short", string("\x00\x00\x00\x18" "ftypis", 10), ""},
        {"text", "hello world, plain", ""},
        {"empty", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sniffBytes(c.bytes), c.want);
    }
}

TEST(Naming, SafeName) {
    struct Case { const char* name; const char* in; const char* want; };  // nullptr: generated
    constexpr Case kCases[] = {
        {"separators", "a/b\\c.txt", "a_b_c.txt"},
        {"traversal", "../x", ".._x"},
        {"absolute", "/etc/passwd", "_etc_passwd"},
        {"quotes kept", "say \"hi\".txt", "say \"hi\".txt"},
        {"three dots", "...", "..."},
        {"dot-dot", "..", nullptr},
        {"dot", ".", nullptr},
        {"empty", "", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A generated name is "file_" followed by the current time in seconds, so the clock is
        // read on both sides of the call to bracket it.
        long long before = std::time(nullptr);
        std::string got = safeName(c.in);
        long long after = std::time(nullptr);
        if (c.want) {
            EXPECT_EQ(got, c.want);
            continue;
        }
        ASSERT_EQ(got.rfind("file_", 0), 0u) << got;
        long long t = std::stoll(got.substr(5));
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
    }
    std::string longName(1000, 'x');
    EXPECT_EQ(safeName(longName), longName);  // no length limit: the file system decides
}

TEST(Naming, JunkNames) {
    struct Case { const char* name; bool junk; };
    constexpr Case kCases[] = {
        {".DS_Store", true},
        {"Thumbs.db", true},
        {"DESKTOP.INI", true},
        {"Ferrolink-update-3.3.0.exe", true},
        {"ferrolink.ZIP", true},
        {"my-ferrolink-notes.msi", true},
        {"ferrolink-notes.txt", false},
        {"setup.exe", false},
        {"thumbs.db.bak", false},
        {"photo.jpg", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isJunkName(c.name), c.junk);
    }
}

// senderLabel matches "phone" exactly and case-sensitively; every other value, the empty string
// included, gets the second label.
TEST(Naming, Labels) {
    EXPECT_EQ(typeLabel("image"), "图片");
    EXPECT_EQ(typeLabel("video"), "视频");
    EXPECT_EQ(typeLabel("text"), "文字");
    EXPECT_EQ(typeLabel("file"), "文件");
    EXPECT_EQ(senderLabel("phone"), "手机");
    EXPECT_EQ(senderLabel("Phone"), "电脑");
    EXPECT_EQ(senderLabel("lan"), "电脑");
    EXPECT_EQ(senderLabel(""), "电脑");
}

TEST(Naming, StoredName) {
    struct Case { const char* name; const char* type; int n; const char* want; };
    constexpr Case kCases[] = {
        {"photo.jpg", "image", 1, "photo_20240131_154502.jpg"},
        {"photo.jpg", "image", 2, "photo_20240131_154502_2.jpg"},
        {"IMG", "image", 1, "IMG_20240131_154502.jpg"},
        {"IMG_1.heic", "image", 1, "IMG_1_20240131_154502.heic"},
        {"file_101010.bin", "image", 1, "file_101010_20240131_154502.bin"},
        {"Makefile", "file", 1, "Makefile_20240131_154502"},
        {"a.tar.gz", "file", 3, "a.tar_20240131_154502_3.gz"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(storedName(c.name, c.type, "20240131_154502", c.n), c.want);
    }
}

// The header is percent-decoded with '+' read as a blank, and malformed escapes are kept as
// written. A header of file.bin or an empty header falls back to the query; when both are
// unusable, the name is file_ plus the given stamp plus .bin.
TEST(Naming, UploadName) {
    struct Case { const char* name; const char* header; const char* query; const char* want; };
    constexpr Case kCases[] = {
        {"percent blank", "my%20notes.txt", "", "my notes.txt"},
        {"plus blank", "my+notes.txt", "", "my notes.txt"},
        {"malformed escape stays", "100%.txt", "", "100%.txt"},
        {"bad hex stays", "a%zzb.txt", "", "a%zzb.txt"},
        {"utf-8 escapes", "%E7%85%A7%E7%89%87.jpg", "", "照片.jpg"},
        {"file.bin falls back to query", "file.bin", "IMG_1.heic", "IMG_1.heic"},
        {"empty falls back to query", "", "a%2Bb.txt", "a+b.txt"},
        {"header wins over query", "x.txt", "y.txt", "x.txt"},
        {"nothing at all", "", "", "file_101112.bin"},
        {"file.bin and no query", "file.bin", "", "file_101112.bin"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveUploadName(c.header, c.query, "101112"), c.want);
    }
}

TEST(Naming, TextPreview) {
    // Surrounding whitespace is stripped; up to 100 bytes are kept whole, and anything longer is
    // cut to 100 bytes with "..." appended.
    EXPECT_EQ(textPreview("  hello \n"), "hello");
    std::string hundred(100, 'a');
    EXPECT_EQ(textPreview(hundred), hundred);
    EXPECT_EQ(textPreview(hundred + "b"), hundred + "...");
    // 300 Chinese characters (3 bytes each): 100 bytes hold 33 whole ones.
    std::string zh;
    for (int i = 0; i < 300; ++i) zh += "字";
    std::string want;
    for (int i = 0; i < 33; ++i) want += "字";
    EXPECT_EQ(textPreview(zh), want + "...");
}

// Pictures are shown inline with no filename. Any other type becomes an attachment. A quote or
// CR/LF turns into '_' in the plain filename and adds a percent-encoded UTF-8 filename*. A blank
// alone needs no filename*, and non-ASCII stays raw in filename with an encoded filename* beside
// it.
TEST(Naming, ContentDisposition) {
    struct Case { const char* name; const char* type; const char* file; const char* want; };
    constexpr Case kCases[] = {
        {"picture inline", "image/png", "a.png", "inline"},
        {"zip attachment", "application/zip", "a.zip", "attachment; filename=\"a.zip\""},
        {"blank kept", "text/plain", "my notes.txt", "attachment; filename=\"my notes.txt\""},
        {"quote", "application/zip", "say \"hi\".zip",
         "attachment; filename=\"say _hi_.zip\"; filename*=UTF-8''say%20%22hi%22.zip"},
        {"line break", "application/pdf", "a\r\nb.pdf",
         "attachment; filename=\"a__b.pdf\"; filename*=UTF-8''a%0D%0Ab.pdf"},
        {"non-ascii", "application/pdf", "报告.pdf",
         "attachment; filename=\"报告.pdf\"; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(contentDisposition(c.type, c.file), c.want);
    }
}

}  // namespace
