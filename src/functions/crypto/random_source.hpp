#pragma once
// Random numbers for the crypto functions.
//
// randomBelow() serves padding bytes and random codes: a fast generator, one per
// thread (so safe from any number of threads), seeded from the operating system.
// secureRandomBytes() serves salts: the operating system's cryptographic generator.
#include <cstddef>
#include <cstdint>

namespace kw::functions::crypto {

// A uniformly distributed number in [0, bound); bound must be positive.
uint32_t randomBelow(uint32_t bound);

// Fills `size` bytes from the operating system's cryptographic generator; when that
// fails, from OpenSSL's generator. Throws CryptoError when both fail.
void secureRandomBytes(void* buffer, size_t size);

}  // namespace kw::functions::crypto
