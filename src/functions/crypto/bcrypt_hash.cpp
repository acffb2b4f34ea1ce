/*
 * Makes and checks bcrypt password texts. Hashing and both forms of checking end in the same
 * crypt_r wrapper, which returns 53 characters of salt and hash, or an empty string on refusal. A
 * check parses the stored text, hashes the password again with the stored cost and salt, rebuilds
 * the whole text and compares it with the stored one. Passwords are folded before hashing on each
 * of these paths, so changing the folding changes which stored hashes still match. A new hash
 * first times a cost-5 run to choose its cost.
 */
#include "functions/crypto/bcrypt_hash.hpp"

#include <chrono>
#include <cstring>
#include <memory>

#include <crypt.h>
#include <openssl/crypto.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "functions/crypto/byte_codecs.hpp"
#include "functions/crypto/crypto_error.hpp"
#include "functions/crypto/digests.hpp"
#include "functions/crypto/random_source.hpp"

namespace kw::functions::crypto {
namespace {

constexpr size_t kSaltChars = 22;
constexpr size_t kHashChars = 31;
constexpr size_t kMaxPasswordBytes = 72;
constexpr std::string_view kExtendedPrefix = "$bcrypt-sha256$";

// The salt and hash characters ("<22 salt><31 hash>") of bcrypt(password, cost,
// salt22), computed with libxcrypt's "$2b$" (the plain EksBlowfish algorithm; the
// version letter only labels the text). Empty when libxcrypt refuses the setting,
// for example a salt character outside bcrypt's alphabet.
std::string eksBlowfishSaltAndHash(std::string_view password, int cost, std::string_view salt22) {
    // "$2b$", two cost digits and "$" make 7 characters; with 22 salt characters and the zero byte
    // that is 30, which fits. The callers check the cost range first, so the cost never needs a
    // third digit.
    char setting[8 + kSaltChars + 1];
    std::snprintf(setting, sizeof setting, "$2b$%02d$%.*s", cost, static_cast<int>(salt22.size()), salt22.data());
    // Key bytes: the password and its terminating zero byte, of which bcrypt uses at
    // most 72 (crypt_r adds the zero byte; a zero byte inside ends the password).
    const std::string key(password.substr(0, kMaxPasswordBytes));
    // crypt_data is tens of kilobytes, hence the heap; crypt_r expects it zeroed before its first
    // use.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* result = crypt_r(key.c_str(), setting, data.get());
    std::string out;
    // A refusal may come back as null or as a text starting with '*', so success means a leading
    // '$' and exactly 7 + 22 + 31 = 60 characters.
    if (result != nullptr && result[0] == '$' && std::strlen(result) == 7 + kSaltChars + kHashChars) {
        out.assign(result + 7);
    }
    // result may point into data, so it has to be copied to out before this wipe. Unlike a plain
    // memset ahead of a release, OPENSSL_cleanse is not optimised away.
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return out;
}

std::string formatStandard(std::string_view version, int cost, std::string_view saltAndHash) {
    char costText[16];
    std::snprintf(costText, sizeof costText, "%02d", cost);
    std::string out = "$";
    out.append(version).append("$").append(costText).append("$").append(saltAndHash);
    return out;
}

bool allDigits(std::string_view text) {
    // Nine digits at most keep toNumber within int: 999999999 is below 2147483647.
    if (text.empty() || text.size() > 9) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

int toNumber(std::string_view digits) {
    int value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    return value;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void checkCostRange(int cost) {
    if (cost < 4 || cost > 31) {
        throw CryptoError("BCrypt cost factor must be between 4..31 (" + std::to_string(cost) + ")");
    }
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp takes one length for both sides, so unequal sizes are settled first.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool checkExtended(std::string_view password, std::string_view stored) {
    // "$bcrypt-sha256$" version "," cost "$" salt22 "$" hash31
    std::string_view rest = stored.substr(kExtendedPrefix.size());
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return false;
    const std::string_view version = rest.substr(0, comma);
    if (!equalsIgnoringAsciiCase(version, "2") && !equalsIgnoringAsciiCase(version, "2a") &&
        !equalsIgnoringAsciiCase(version, "2y") && !equalsIgnoringAsciiCase(version, "2b")) {
        return false;
    }
    rest.remove_prefix(comma + 1);
    const size_t costEnd = rest.find('$');
    if (costEnd == std::string_view::npos || !allDigits(rest.substr(0, costEnd))) return false;
    const int cost = toNumber(rest.substr(0, costEnd));
    // Costs 0 to 3 give false here, so checkCostRange below can throw only for costs above 31.
    if (cost <= 3) return false;
    rest.remove_prefix(costEnd + 1);
    const size_t saltEnd = rest.find('$');
    // npos fails this test too, so a missing '$' is refused along with a salt of the wrong length.
    if (saltEnd != kSaltChars) return false;
    const std::string_view salt = rest.substr(0, kSaltChars);
    checkCostRange(cost);

    // The 32-byte HMAC is 44 characters in Base64, below bcrypt's 72-byte limit, so password bytes
    // past the 72nd still affect the hash.
    const std::string preHash = base64Encode(hmacBytes(DigestId::Sha256, salt, bcryptFoldCompatibility(password)));
    const std::string computed = eksBlowfishSaltAndHash(preHash, cost, salt);
    if (computed.empty()) return false;
    std::string expected(kExtendedPrefix);
    expected.append(version).append(",").append(std::to_string(cost)).append("$");
    // computed holds salt and hash without a separator; the extended form needs a '$' between
    // them.
    expected.append(computed, 0, kSaltChars).append("$").append(computed, kSaltChars, std::string::npos);
    return constantTimeEqual(expected, stored);
}

// Relies on bcryptCheck having refused short texts, since front() on an empty view is undefined.
bool checkStandard(std::string_view password, std::string_view stored) {
    // "" "$" version "$" cost "$" salt22 hash31
    if (stored.front() != '$') return false;
    std::string_view rest = stored.substr(1);
    const size_t versionEnd = rest.find('$');
    if (versionEnd == std::string_view::npos) return false;
    const std::string_view version = rest.substr(0, versionEnd);
    if (version.empty() || version.size() > 2 || version[0] != '2') return false;
    if (version.size() == 2 && !isAsciiLetter(version[1])) return false;
    rest.remove_prefix(versionEnd + 1);
    const size_t costEnd = rest.find('$');
    if (costEnd == std::string_view::npos || !allDigits(rest.substr(0, costEnd))) return false;
    const int cost = toNumber(rest.substr(0, costEnd));
    // Only cost 0 is a plain mismatch here; 1 to 3 reach checkCostRange and throw, unlike in the
    // extended form.
    if (cost <= 0) return false;
    rest.remove_prefix(costEnd + 1);
    // With no further '$', find gives npos and substr takes the whole rest, normally the 53 salt
    // and hash characters.
    const std::string_view saltPart = rest.substr(0, rest.find('$'));
    if (saltPart.size() < kSaltChars) return false;
    checkCostRange(cost);

    const std::string computed =
        eksBlowfishSaltAndHash(bcryptFoldCompatibility(password), cost, saltPart.substr(0, kSaltChars));
    if (computed.empty()) return false;
    // Rebuilding with the stored version lets differently labelled texts match, and comparing the
    // whole text refuses extra characters after the hash.
    return constantTimeEqual(formatStandard(version, cost, computed), stored);
}

}  // namespace

int bcryptCostForTiming(double t) {
    if (!(t > 0)) return kBcryptMinimumCost;
    int cost = 5;
    // Each cost step doubles the work. From 3 ms, seven doublings reach 384 ms and cost 12; from
    // 10 ms, five reach 320 ms and cost 10, which the return raises to 11.
    while (t < 250) {
        ++cost;
        t *= 2;
    }
    while (t > 500) {
        t /= 2;
        if (cost > kBcryptMinimumCost) --cost;
    }
    return cost < kBcryptMinimumCost ? kBcryptMinimumCost : cost;
}

double bcryptTimeCost5() {
    // A fixed salt is enough, as the hash is discarded and only the elapsed time counts.
    static const uint8_t kSalt[16] = {};
    const auto start = std::chrono::steady_clock::now();
    (void)bcryptHashWithSalt("Benchmark", 5, kSalt);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

std::string bcryptFoldCompatibility(std::string_view password) {
    // Fast path: every character of the zone is encoded as EF A4 80 .. EF BF AF.
    bool mayContain = false;
    // U+F8FF is EF A3 BF and U+F900 is EF A4 80, so the second byte marks the lower bound. U+FFF0
    // and above also pass; the loop below sorts them out by code point.
    for (size_t i = 0; i + 1 < password.size(); ++i) {
        if (static_cast<unsigned char>(password[i]) == 0xEF && static_cast<unsigned char>(password[i + 1]) >= 0xA4) {
            mayContain = true;
            break;
        }
    }
    // Returned byte for byte, whereas the slow path decodes the text and turns ill-formed UTF-8
    // into U+FFFD.
    if (!mayContain) return std::string(password);

    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) throw CryptoError("Unicode normalizer unavailable");
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(password.data(), static_cast<int32_t>(password.size())));
    icu::UnicodeString folded;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 cp = text.char32At(i);
        const int32_t units = U16_LENGTH(cp);
        if (cp >= 0xF900 && cp <= 0xFFEF) {
            // Each character is normalised alone, so neighbours are not composed with each other.
            // The result can be longer: U+FB01 becomes "fi".
            folded.append(nfkc->normalize(icu::UnicodeString(cp), status));
            if (U_FAILURE(status)) throw CryptoError("Unicode normalization failed");
        } else {
            folded.append(text, i, units);
        }
        // A code point above U+FFFF takes two units, so stepping by one would land inside a
        // surrogate pair.
        i += units;
    }
    std::string out;
    folded.toUTF8String(out);
    return out;
}

std::string bcryptHashWithSalt(std::string_view password, int cost, const uint8_t salt[16]) {
    checkCostRange(cost);
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), reinterpret_cast<const char*>(salt), 16, setting,
                         sizeof setting) == nullptr) {
        throw CryptoError("BCrypt salt could not be encoded");
    }
    // Skips the 7 characters "$2b$NN$". The 16 salt bytes are 128 bits, which at 6 bits a
    // character take 22 characters.
    const std::string_view salt22 = std::string_view(setting).substr(7, kSaltChars);
    const std::string computed = eksBlowfishSaltAndHash(bcryptFoldCompatibility(password), cost, salt22);
    if (computed.empty()) throw CryptoError("BCrypt hashing failed");
    return formatStandard("2a", cost, computed);
}

std::string bcryptHashNew(std::string_view password) {
    // Measured on each call, so the chosen cost can differ between two calls on the same machine.
    const int cost = bcryptCostForTiming(bcryptTimeCost5());
    uint8_t salt[16];
    secureRandomBytes(salt, sizeof salt);
    return bcryptHashWithSalt(password, cost, salt);
}

bool bcryptCheck(std::string_view password, std::string_view stored) {
    // Also guarantees that the prefix substr and front() further down have characters to read.
    if (stored.size() <= 26) return false;
    if (equalsIgnoringAsciiCase(stored.substr(0, kExtendedPrefix.size()), kExtendedPrefix)) {
        return checkExtended(password, stored);
    }
    return checkStandard(password, stored);
}

}  // namespace kw::functions::crypto
