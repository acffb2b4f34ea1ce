#include "tls_context.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kw::server {

namespace {

// TLS 1.2 suites with ECDHE key exchange and AEAD ciphers; TLS 1.3 keeps
// OpenSSL's own list, which holds only such suites.
constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// The oldest queued OpenSSL error as text, the queue emptied.
std::string openSslReason() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Opening the file first gives the system's reason (no such file, permission
// denied) rather than OpenSSL's.
void requireReadable(const std::string& what, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read the " + what + " " + path + ": " + std::strerror(errno));
}

// Offers "http/1.1" when the client lists it; a client that wants only other
// protocols is refused, as the ALPN rules ask.
int selectHttp11(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* offered,
                 unsigned offeredLength, void*) {
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outLength, kHttp11, sizeof kHttp11, offered, offeredLength) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

void TlsContextFree::operator()(SSL_CTX* context) const { SSL_CTX_free(context); }

TlsContextHandle newServerTlsContext(const TlsListenerOptions& options) {
    const std::string& chain = options.certificateChainFile;
    const std::string& key = options.keyFile;
    requireReadable("certificate chain file", chain);
    requireReadable("key file", key);
    ERR_clear_error();
    TlsContextHandle context(SSL_CTX_new(TLS_server_method()));
    if (!context) throw std::runtime_error("Cannot create a TLS context: " + openSslReason());
    SSL_CTX* ctx = context.get();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1)
        throw std::runtime_error("Cannot set the TLS cipher suites: " + openSslReason());
    SSL_CTX_set_alpn_select_cb(ctx, selectHttp11, nullptr);
    if (SSL_CTX_use_certificate_chain_file(ctx, chain.c_str()) != 1)
        throw std::runtime_error("Cannot use the certificate chain file " + chain + ": " + openSslReason());
    if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("Cannot use the key file " + key + ": " + openSslReason());
    if (SSL_CTX_check_private_key(ctx) != 1)
        throw std::runtime_error("The key file " + key + " does not match the certificate chain file " + chain + ": " +
                                 openSslReason());
    return context;
}

}  // namespace kw::server
