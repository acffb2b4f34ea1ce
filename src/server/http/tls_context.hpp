#pragma once
// The TLS settings of the listener: TLS 1.2 and 1.3 only, forward-secret AEAD
// cipher suites, no compression or renegotiation, ALPN "http/1.1", and the
// certificate chain and key read from their files.
#include <openssl/types.h>

#include <memory>

#include "kw/server/http/http_server.hpp"

namespace kw::server {

struct TlsContextFree {
    void operator()(SSL_CTX* context) const;
};
using TlsContextHandle = std::unique_ptr<SSL_CTX, TlsContextFree>;

// Throws std::runtime_error naming the file when the certificate chain or the
// key is missing or unreadable, or when the key does not belong to the chain's
// first certificate.
TlsContextHandle newServerTlsContext(const TlsListenerOptions& options);

}  // namespace kw::server
