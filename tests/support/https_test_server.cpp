/*
 * Makes a throwaway P-256 CA and a localhost server certificate with OpenSSL, and runs a TLS
 * server on the loopback address that answers each connection with one scripted reply. An accept
 * thread polls the listening socket and starts one thread per connection. Each connection thread
 * reads the request head, records the path, asks the handler for a Reply and writes it, honouring
 * its delay, missing or altered length, stall or reset. The mutex guards stopping_, the connection
 * threads, the open descriptors and the recorded paths, and the condition variable lets stop() cut
 * delays and stalls short.
 */
#include "support/https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace {

// Adapts an OpenSSL free function to unique_ptr, so keys, certificates and BIOs are released on
// every exit, including when check throws.
template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Every setup failure becomes an exception, which ends the test that was building the certificates
// or the server.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

// The context names issuer and subject so that values such as "hash" and "keyid:always" can be
// derived from their keys; X509_add_ext copies the extension, so the local one is freed.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr makeCert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuer_key) {
    CertPtr cert(X509_new());
    // The value 2 means X.509 v3, which is needed for the extensions below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from one hour ago, so small clock differences do not matter, until seven days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExt(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (!issuer) {
        addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExt(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    }
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "sign");
    return cert;
}

std::string certPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    // The memory BIO still owns data; the string copies it before the BIO is freed.
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

std::string keyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The key is written unencrypted: no cipher and no passphrase.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

// Only 200, 404 and 500 have proper phrases; any other code gets the word "Status".
const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Sends pieces of at most 16384 bytes, which also keeps each length within int; any failed or
// zero-byte write returns false.
bool writeAll(SSL* ssl, const char* data, size_t n) {
    while (n > 0) {
        int chunk = static_cast<int>(std::min<size_t>(n, 16384));
        int w = SSL_write(ssl, data, chunk);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

TestCertificates makeTestCertificates(const std::string& dir) {
    KeyPtr ca_key(EVP_EC_gen("P-256"));
    KeyPtr leaf_key(EVP_EC_gen("P-256"));
    check(ca_key && leaf_key, "key generation");
    CertPtr ca = makeCert(ca_key.get(), "Ferrolink Test CA", 1, nullptr, ca_key.get());
    CertPtr leaf = makeCert(leaf_key.get(), "localhost", 2, ca.get(), ca_key.get());
    TestCertificates out;
    out.ca_file = dir + "/test-ca.pem";
    // Only the CA goes to disk, as the file a client trusts; the leaf certificate and key stay in
    // memory for the server.
    std::ofstream(out.ca_file, std::ios::binary) << certPem(ca.get());
    out.cert_pem = certPem(leaf.get());
    out.key_pem = keyPem(leaf_key.get());
    return out;
}

HttpsTestServer::HttpsTestServer(const TestCertificates& certs, Handler handler)
    : handler_(std::move(handler)) {
    ::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    check(ctx != nullptr, "SSL_CTX_new");
    // ctx_ is a void*; it is cast back to SSL_CTX* wherever it is used and freed in the
    // destructor.
    ctx_ = ctx;
    BioPtr cb(BIO_new_mem_buf(certs.cert_pem.data(), static_cast<int>(certs.cert_pem.size())));
    CertPtr cert(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
    BioPtr kb(BIO_new_mem_buf(certs.key_pem.data(), static_cast<int>(certs.key_pem.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
    check(cert && key, "reading PEM");
    // The SSL_CTX_use calls take their own references, so the local smart pointers may free theirs
    // at the end of the constructor.
    check(SSL_CTX_use_certificate(ctx, cert.get()) == 1, "use certificate");
    check(SSL_CTX_use_PrivateKey(ctx, key.get()) == 1, "use key");

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address has port 0, so the kernel picks a free port, which getsockname then reads
    // back.
    check(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "bind");
    check(::listen(listen_fd_, 16) == 0, "listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_thread_ = std::thread([this] { acceptLoop(); });
}

HttpsTestServer::~HttpsTestServer() {
    stop();
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string HttpsTestServer::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpsTestServer::requests() const {
    std::lock_guard<std::mutex> lk(mu_);
    return requests_;
}

void HttpsTestServer::stop() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        // A second call, such as the destructor after an explicit stop(), returns at once.
        if (stopping_) return;
        stopping_ = true;
        // Wakes connections blocked in a read.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    // The accept loop sees stopping_ within one 50 ms poll; once it is joined, no new threads can
    // be added to conns_.
    if (accept_thread_.joinable()) accept_thread_.join();
    std::vector<std::thread> conns;
    {
        std::lock_guard<std::mutex> lk(mu_);
        // The threads are swapped out under the lock but joined outside it, because finishing
        // connections take the same lock to remove their descriptors.
        conns.swap(conns_);
    }
    for (auto& t : conns) t.join();
    ::close(listen_fd_);
}

bool HttpsTestServer::waitFor(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lk(mu_);
    // Returns false as soon as stopping_ is set, and true when the full time passes without it.
    return !cv_.wait_for(lk, d, [this] { return stopping_; });
}

void HttpsTestServer::acceptLoop() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (stopping_) return;
        }
        pollfd p{listen_fd_, POLLIN, 0};
        // The 50 ms timeout bounds how long stop() waits for this loop.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lk(mu_);
        // Rechecked under the lock: a connection accepted after stop() began would otherwise never
        // be shut down or joined.
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_fds_.push_back(fd);
        conns_.emplace_back([this, fd] { serveConnection(fd); });
    }
}

void HttpsTestServer::serveConnection(int fd) {
    // A 10-second receive timeout makes SSL_read fail on a silent client instead of blocking for
    // good.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    // Shared cleanup. A clean finish sends a TLS close first, and the descriptor leaves open_fds_
    // before it is closed, so stop() never shuts down a number that has been reused.
    auto finish = [&](bool clean) {
        if (clean) SSL_shutdown(ssl);
        SSL_free(ssl);
        std::lock_guard<std::mutex> lk(mu_);
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
        ::close(fd);
    };
    if (SSL_accept(ssl) != 1) {
        finish(false);
        return;
    }
    std::string head;
    char buf[4096];
    // Reads until the blank line that ends the headers; any request body is left unread.
    while (head.find("\r\n\r\n") == std::string::npos) {
        int r = SSL_read(ssl, buf, sizeof buf);
        if (r <= 0) {
            finish(false);
            return;
        }
        head.append(buf, static_cast<size_t>(r));
    }
    // "GET /path HTTP/1.1"
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    // The path is the text between the first two spaces, e.g. "/v.json" from "GET /v.json
    // HTTP/1.1".
    std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    {
        std::lock_guard<std::mutex> lk(mu_);
        requests_.push_back(path);
    }
    Reply reply = handler_(path);
    if (reply.delay.count() > 0 && !waitFor(reply.delay)) {
        finish(false);
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) +
                      "\r\nContent-Type: " + reply.content_type + "\r\nConnection: close\r\n";
    if (reply.announce_length)
        out += "Content-Length: " + std::to_string(reply.announced.value_or(reply.body.size())) + "\r\n";
    out += "\r\n";
    if (!writeAll(ssl, out.data(), out.size())) {
        finish(false);
        return;
    }
    // With the default stall_after (the largest size_t) the whole body is sent; stall_after 4 on a
    // 10-byte body sends 4 bytes.
    size_t send = std::min(reply.body.size(), reply.stall_after);
    if (!writeAll(ssl, reply.body.data(), send)) {
        finish(false);
        return;
    }
    // SO_LINGER with a zero timeout makes close() send a TCP reset instead of a normal close.
    if (send < reply.body.size() && reply.reset_there) {
        linger lg{1, 0};  // close with a reset, no TLS close
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        finish(false);
        return;
    }
    if (send < reply.body.size()) {
        // Stalled: keep the connection open and silent until the end.
        while (waitFor(std::chrono::milliseconds(200))) {
        }
        // Reached only once stop() has been called; no TLS close is sent.
        finish(false);
        return;
    }
    finish(true);
}
