/*
 * Offers two separate kinds of randomness: a fast per-thread generator for plain choices, and
 * kernel bytes for cryptographic use, with OpenSSL as the fallback.
 */
#include "functions/crypto/random_source.hpp"

#include <random>

#include <openssl/rand.h>
#include <sys/random.h>

#include "functions/crypto/crypto_error.hpp"

namespace kw::functions::crypto {
namespace {

// One generator per thread needs no lock. Its output is predictable from its state, so keys must
// not come from it.
std::mt19937_64& threadGenerator() {
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return generator;
}

bool fillFromKernel(unsigned char* out, size_t size) {
    while (size > 0) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, hence the
        // loop.
        const ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

// `bound` must be at least 1; 6 gives 0 to 5.
uint32_t randomBelow(uint32_t bound) {
    std::uniform_int_distribution<uint32_t> distribution(0, bound - 1);
    return distribution(threadGenerator());
}

void secureRandomBytes(void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    if (fillFromKernel(out, size)) return;
    // Fills the buffer from its start again, replacing anything a failed kernel read left.
    if (RAND_bytes(out, static_cast<int>(size)) == 1) return;
    throw CryptoError("No cryptographic random source available");
}

}  // namespace kw::functions::crypto
