/*
 * Sets up and describes the receive directory's files. setupDirs and typeDirs build folder paths
 * from recvDir() and kItemTypes. sniffPath and sniffMIME decide a file's kind from its extension
 * or its first bytes. ContentHasher keeps its OpenSSL SHA-256 context behind a private State, so
 * the header needs no OpenSSL types. uniqueShareName adds a time stamp to a name so no share-area
 * file is overwritten.
 */
#include "store/storage_layout.h"

#include <openssl/evp.h>

#include <ctime>

#include "core/config.h"
#include "core/text.h"
#include "http/mime.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/naming.h"

void setupDirs() {
    std::string root = recvDir();
    for (const char* type : kItemTypes) (void)platform::makeDirs(platform::joinPath(root, type), 0755);
    (void)platform::makeDirs(topcDir(), 0755);
}

std::map<std::string, std::string> typeDirs() {
    std::string root = recvDir();
    std::map<std::string, std::string> out;
    for (const char* type : kItemTypes) out[type] = platform::joinPath(root, type);
    return out;
}

std::string sniffPath(const std::string& path) {
    auto f = platform::InFile::open(path);
    if (!f) return {};
    char head[kSniffBytes];
    auto n = f->read(head, sizeof head);  // one read, as the rule says
    // A failed read gives "". A short read sniffs only the bytes that came back.
    if (!n) return {};
    return sniffBytes(std::string_view(head, *n));
}

std::string sniffMIME(const std::string& path) {
    std::string type = http::mimeByExtension(fileExt(path));
    if (!type.empty()) return type;
    std::string kind = sniffPath(path);
    // Only the kinds "image" and "video" map to a fixed type. Any other sniff result, including
    // "", falls through to octet-stream.
    if (kind == "image") return "image/jpeg";
    if (kind == "video") return "video/mp4";
    return "application/octet-stream";
}

struct ContentHasher::State {
    EVP_MD_CTX* ctx = nullptr;
};

ContentHasher::ContentHasher() : s_(new State) {
    s_->ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(s_->ctx, EVP_sha256(), nullptr);
}

ContentHasher::~ContentHasher() { EVP_MD_CTX_free(s_->ctx); }

void ContentHasher::update(const void* data, size_t n) { EVP_DigestUpdate(s_->ctx, data, n); }

std::string ContentHasher::hexDigest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(s_->ctx, md, &len);
    // Each byte becomes two hex digits, high nibble first. For example 0xA7 gives "a7", so the 32
    // bytes of SHA-256 give 64 characters.
    static const char* kHex = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(kHex[md[i] >> 4]);
        out.push_back(kHex[md[i] & 15]);
    }
    return out;
}

std::string uploadHash(std::string_view bytes) {
    ContentHasher h;
    h.update(bytes.data(), bytes.size());
    return h.hexDigest();
}

std::string uniqueShareName(std::string_view name) {
    std::string safe = safeName(name);
    auto st = platform::statPath(platform::joinPath(topcDir(), safe));
    // Only a not-exist error counts as free. A name that exists, or any other stat failure, gets
    // the stamp.
    if (!st && platform::isNotExistError(st.error())) return safe;
    auto [base, ext] = splitExt(safe);
    // For example, report.pdf becomes report_ plus the local stamp plus .pdf.
    return base + "_" + localStamp(std::time(nullptr)) + ext;
}
