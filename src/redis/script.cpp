/*
 * Computes a script's SHA-1 once, at construction, as hex text.
 */
#include "kw/redis/script.hpp"

#include <openssl/sha.h>

namespace kw::redis {

Script::Script(std::string source) : source_(std::move(source)) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    // Hashes the member, since the parameter has been moved from.
    SHA1(reinterpret_cast<const unsigned char*>(source_.data()), source_.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    sha1_.reserve(2 * sizeof digest);
    for (unsigned char b : digest) {
        // High four bits first: byte 0x4f becomes "4f".
        sha1_ += kHex[b >> 4];
        sha1_ += kHex[b & 15];
    }
}

}  // namespace kw::redis
