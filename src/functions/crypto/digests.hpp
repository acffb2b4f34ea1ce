#pragma once
// Message digests and HMAC over byte strings, and digests of files read in blocks.
#include <optional>
#include <string>
#include <string_view>

#include "functions/crypto/openssl_algorithms.hpp"

namespace kw::functions::crypto {

// The algorithm a script names, compared ignoring ASCII case: "sha224", "sha256",
// "sha384", "sha512", "sha512_224", "sha512_256", "sha1"; any other text is MD5.
DigestId digestByName(std::string_view name);

// Raw digest bytes of `data`.
std::string digestBytes(DigestId algorithm, std::string_view data);
// The same into `out` (room for EVP_MAX_MD_SIZE bytes); returns the digest size.
// Reuses one context per thread, so repeated calls allocate nothing.
size_t digestInto(DigestId algorithm, std::string_view data, unsigned char* out);

// Raw HMAC bytes (RFC 2104, with the digest's own block size) of `message` keyed by
// `key`; a key longer than the block size is hashed first.
std::string hmacBytes(DigestId algorithm, std::string_view key, std::string_view message);
// The same into `out` (room for EVP_MAX_MD_SIZE bytes); returns the MAC size. Reuses
// one context per thread and algorithm.
size_t hmacInto(DigestId algorithm, std::string_view key, std::string_view message, unsigned char* out);

// Digest of a file's bytes, read in fixed-size blocks so memory stays bounded for any
// file size. Returns nullopt when `path` names no regular file (missing, a folder);
// throws CryptoError with the system's reason when reading fails.
std::optional<std::string> fileDigestBytes(DigestId algorithm, const std::string& path);

// Lower-case hex, or one-line Base64 when `format` is "base64" (ASCII case ignored).
std::string formatDigest(std::string_view digest, std::string_view format);

// True when a and b are ASCII-case-insensitively equal.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace kw::functions::crypto
