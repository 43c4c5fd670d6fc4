/*
 * Tests storage layout and upload intake on a temporary receive directory: folder setup, sniffing
 * and MIME types from files on disk, content hashing, share-name collisions and the upload spool.
 * An UploadSpool is created in a folder with an optional byte limit and fed through write, or
 * through buffer and commit. finish turns it into a SpooledItem that owns a hidden temporary file
 * along with its size, hash and head bytes. adoptSpooledFile builds the same kind of item from a
 * file already on disk.
 */
#include "store/storage_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <regex>

#include "core/config.h"
#include "platform/files.h"
#include "store/upload_intake.h"
#include "support/recv_dir_fixture.h"
#include "support/service_fixture.h"

namespace {

using StorageLayout = RecvDirTest;

// The same leading bytes as the mp4 isom case in the naming tests, so sniffing types this content
// as video.
const std::string kMp4Head("\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00", 16);

TEST_F(StorageLayout, SetupDirsCreatesTypeFoldersAndShareArea) {
    // setupDirs creates the four type folders and ToPhone, while typeDirs maps only the four types
    // and leaves out the share area.
    setupDirs();
    for (const char* sub : {"image", "video", "text", "file", "ToPhone"}) {
        auto st = platform::statPath(recv_dir_ + "/" + sub);
        ASSERT_TRUE(st.has_value()) << sub;
        EXPECT_TRUE(st->is_dir);
    }
    auto dirs = typeDirs();
    ASSERT_EQ(dirs.size(), 4u);
    EXPECT_EQ(dirs["video"], recv_dir_ + "/video");
}

TEST_F(StorageLayout, SniffPathAndMime) {
    put("clip", kMp4Head + "rest of the movie");
    put("pic", "\xFF\xD8\xFF\xE0 jpeg data");
    put("blob", "just some bytes");
    put("notes.TXT", "\xFF\xD8\xFF");  // the extension wins over the content
    put("x.pdf", "%PDF");
    struct Case { const char* rel; const char* sniff; const char* mime; };
    constexpr Case kCases[] = {
        {"clip", "video", "video/mp4"},
        {"pic", "image", "image/jpeg"},
        {"blob", "", "application/octet-stream"},
        {"notes.TXT", "image", "text/plain; charset=utf-8"},
        {"x.pdf", "", "application/pdf"},
        {"missing", "", "application/octet-stream"},
    };
    // sniffPath looks only at content, so notes.TXT sniffs as image. sniffMIME goes by extension
    // first and falls back to content, so clip becomes video/mp4; a missing file gives "" and
    // octet-stream.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(sniffPath(recv_dir_ + "/" + c.rel), c.sniff);
        EXPECT_EQ(sniffMIME(recv_dir_ + "/" + c.rel), c.mime);
    }
}

TEST_F(StorageLayout, UploadHashStreamsLikeOneShot) {
    // Digests are lowercase hex, and a ContentHasher fed the bytes in pieces must match uploadHash
    // of the joined bytes.
    EXPECT_EQ(uploadHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(uploadHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ContentHasher h;
    h.update("a", 1);
    h.update("bc", 2);
    EXPECT_EQ(h.hexDigest(), uploadHash("abc"));
}

TEST_F(StorageLayout, UniqueShareName) {
    put("ToPhone/report.pdf", "x");
    put("ToPhone/Makefile", "x");
    // A free name comes back with separators turned into '_'; a taken name gets a date and time
    // stamp before its extension, or at the end when it has none.
    EXPECT_EQ(uniqueShareName("new.pdf"), "new.pdf");
    EXPECT_EQ(uniqueShareName("a/b.txt"), "a_b.txt");
    std::regex stamped_pdf(R"(report_\d{8}_\d{6}\.pdf)");
    EXPECT_TRUE(std::regex_match(uniqueShareName("report.pdf"), stamped_pdf));
    std::regex stamped(R"(Makefile_\d{8}_\d{6})");
    EXPECT_TRUE(std::regex_match(uniqueShareName("Makefile"), stamped));
}

TEST_F(StorageLayout, SpoolCountsBytesAgainstItsLimit) {
    std::string dir = recv_dir_ + "/spool";
    {
        // With a limit of 10, writes that reach exactly 10 bytes succeed and the next byte fails;
        // the spool is then dropped unfinished.
        auto spool = UploadSpool::create(dir, 10);
        ASSERT_TRUE(spool.has_value()) << spool.error();
        EXPECT_TRUE(spool->write("01234", 5));
        EXPECT_TRUE(spool->write("56789", 5));  // exactly the limit
        Status over = spool->write("x", 1);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error(), "payload too large");
    }

    auto fresh = UploadSpool::create(dir, 10);
    ASSERT_TRUE(fresh.has_value());
    ASSERT_TRUE(fresh->write("0123456789", 10));
    // The item's head holds the leading bytes, all ten here and sixteen in the large-body test.
    auto item = fresh->finish();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->size(), 10u);
    EXPECT_EQ(item->hash(), uploadHash("0123456789"));
    EXPECT_EQ(item->head(), "0123456789");
    // The temporary file is hidden.
    std::string base = item->path().substr(item->path().find_last_of('/') + 1);
    EXPECT_EQ(base[0], '.');
    EXPECT_TRUE(platform::pathExists(item->path()));
    std::string path = item->path();
    { SpooledItem dropped = std::move(*item); }
    EXPECT_FALSE(platform::pathExists(path)) << "a dropped item removes its file";

    { auto unused = UploadSpool::create(dir, 10); ASSERT_TRUE(unused.has_value()); }
    // Neither the dropped spools nor the dropped item leave any file behind in the folder.
    auto left = platform::listDir(dir);
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(left->empty()) << "an abandoned spool leaves nothing behind";
}

TEST_F(StorageLayout, SpoolHashesLargeBodiesFedInSmallOrWholePieces) {
    // Past the size where hashing moves to a task of its own.
    std::string body(6 * 1024 * 1024 + 1234, '\0');
    // A varied byte pattern, so a misplaced or repeated piece would change the hash.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) >> 3);
    const std::string want = uploadHash(body);

    auto small = UploadSpool::create(recv_dir_ + "/spool");
    ASSERT_TRUE(small.has_value());
    // 16000-byte pieces, with a shorter last piece.
    for (size_t off = 0; off < body.size(); off += 16000)
        ASSERT_TRUE(small->write(body.data() + off, std::min<size_t>(16000, body.size() - off)));
    EXPECT_EQ(small->size(), body.size());
    auto a = small->finish();
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(a->hash(), want);
    EXPECT_EQ(a->size(), body.size());
    EXPECT_TRUE(readFile(a->path()) == body);

    auto whole = UploadSpool::create(recv_dir_ + "/spool");
    ASSERT_TRUE(whole.has_value());
    for (size_t off = 0; off < body.size();) {
        size_t cap = 0;
        // buffer reports how much it can take, and commit(n) accounts for the n bytes copied into
        // it; the loop never copies more than cap.
        char* buf = whole->buffer(&cap);
        size_t n = std::min(cap, body.size() - off);
        std::memcpy(buf, body.data() + off, n);
        ASSERT_TRUE(whole->commit(n));
        off += n;
    }
    auto b = whole->finish();
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_EQ(b->hash(), want);
    EXPECT_EQ(b->head(), body.substr(0, 16));
}

TEST_F(StorageLayout, AdoptedFileIsHashedAndSniffed) {
    put("inbox.part", kMp4Head + "movie");
    // Adoption hashes the whole file and keeps its first 16 bytes as the head, like a spooled
    // item; a missing path is an error.
    auto item = adoptSpooledFile(recv_dir_ + "/inbox.part");
    ASSERT_TRUE(item.has_value()) << item.error();
    EXPECT_EQ(item->hash(), uploadHash(kMp4Head + "movie"));
    EXPECT_EQ(item->head(), kMp4Head);
    EXPECT_EQ(item->size(), kMp4Head.size() + 5);
    EXPECT_FALSE(adoptSpooledFile(recv_dir_ + "/missing").has_value());
}

}  // namespace
