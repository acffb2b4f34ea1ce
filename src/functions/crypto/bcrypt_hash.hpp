#pragma once
// bcrypt password hashes: making them (version "2a", 16 random salt bytes, a cost
// measured on this machine and never below 11) and checking them in the standard
// form "$2a$12$<22 salt><31 hash>" or the extended form
// "$bcrypt-sha256$2b,12$<22 salt>$<31 hash>", whose password is pre-hashed with
// HMAC-SHA-256 keyed by the salt text. The EksBlowfish work is libxcrypt's.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kw::functions::crypto {

constexpr int kBcryptMinimumCost = 11;

// The cost for a machine on which one cost-5 hash took `cost5Milliseconds`: doubled
// from cost 5 until the time reaches 250 ms, brought down while above 500 ms (never
// below 11), and 11 when the time is not positive.
int bcryptCostForTiming(double cost5Milliseconds);

// Times one cost-5 hash of "Benchmark" on this machine, in milliseconds.
double bcryptTimeCost5();

// Characters U+F900..U+FFEF (CJK compatibility ideographs, presentation and
// full-width forms) replaced by their NFKC forms, so full-width "Ａ" becomes "A".
// Other characters are kept. Input and output are UTF-8.
std::string bcryptFoldCompatibility(std::string_view password);

// The standard-form "$2a$" hash of `password` (UTF-8; folded, a terminating zero
// byte added and cut to 72 bytes) with the given cost (4..31) and salt.
std::string bcryptHashWithSalt(std::string_view password, int cost, const uint8_t salt[16]);

// A new hash: measured cost, fresh random salt.
std::string bcryptHashNew(std::string_view password);

// True when `password` matches `stored`; false when it does not or when `stored`
// cannot be parsed. Throws CryptoError("BCrypt cost factor must be between 4..31 (N)")
// for a parsable hash whose cost lies outside 4..31. The comparison of the hash
// texts takes the same time wherever they differ.
bool bcryptCheck(std::string_view password, std::string_view stored);

}  // namespace kw::functions::crypto
