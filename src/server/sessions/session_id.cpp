/*
 * Makes session ids from OpenSSL's random bytes, two uppercase hex digits per byte: 0x3F becomes
 * "3F".
 */
#include "kw/server/sessions/session_id.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace kw::server {

std::string newSessionId() {
    unsigned char bytes[kSessionIdBytes];
    // Throws rather than build an id from unfilled bytes.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("random source failed");
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string id;
    id.reserve(2 * sizeof bytes);
    for (unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

}  // namespace kw::server
