/*
 * Issues HS256 tokens and checks tokens signed with HMAC, RSA or ECDSA. Issuing builds an ordered
 * claim list, merges the expand members into it, encodes header and claims and signs that text.
 * Checking goes the other way: split, decode, look up the header's alg in a fixed table, verify
 * the signature over the received text, and then test the time claims. Both read the time through
 * JwtClock, whose pinned value is the one piece of mutable state here.
 */
#include "functions/crypto/jwt_token.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "functions/crypto/byte_codecs.hpp"
#include "functions/crypto/crypto_error.hpp"
#include "functions/crypto/digests.hpp"
#include "functions/crypto/json_members.hpp"
#include "functions/crypto/openssl_handles.hpp"

namespace kw::functions::crypto {
namespace {

// Marks the clock as not pinned. It lies far outside usable times, so 0 and negative seconds can
// still be pinned.
constexpr int64_t kNotPinned = INT64_MIN;
// Relaxed access is enough, since no other data is published along with this value.
std::atomic<int64_t> pinnedSeconds{kNotPinned};

enum class Family { Hmac, Rsa, Ecdsa };

struct Algorithm {
    const char* name;
    Family family;
    DigestId digest;
    const char* curve;       // OpenSSL group name for ECDSA
    size_t coordinateBytes;  // size of R and S in the raw ECDSA signature
};

// The names accepted in a header's alg; a name that is not here, `none` included, is refused by
// jwtCheck. ES512 uses a 521-bit curve, so each coordinate takes 66 bytes and a signature 132.
constexpr Algorithm kAlgorithms[] = {
    {"HS256", Family::Hmac, DigestId::Sha256, nullptr, 0},
    {"HS384", Family::Hmac, DigestId::Sha384, nullptr, 0},
    {"HS512", Family::Hmac, DigestId::Sha512, nullptr, 0},
    {"RS256", Family::Rsa, DigestId::Sha256, nullptr, 0},
    {"RS384", Family::Rsa, DigestId::Sha384, nullptr, 0},
    {"RS512", Family::Rsa, DigestId::Sha512, nullptr, 0},
    {"ES256", Family::Ecdsa, DigestId::Sha256, "prime256v1", 32},
    {"ES256K", Family::Ecdsa, DigestId::Sha256, "secp256k1", 32},
    {"ES384", Family::Ecdsa, DigestId::Sha384, "secp384r1", 48},
    {"ES512", Family::Ecdsa, DigestId::Sha512, "secp521r1", 66},
};

// The match is exact and case-sensitive: hs256 finds nothing. The pointer refers to the static
// table and stays valid.
const Algorithm* algorithmNamed(std::string_view name) {
    for (const Algorithm& algorithm : kAlgorithms) {
        if (name == algorithm.name) return &algorithm;
    }
    return nullptr;
}

// The public key of a PEM public key (SubjectPublicKeyInfo or PKCS#1 RSA) or of a
// PEM X.509 certificate; null when the text is neither.
PkeyPtr readPublicKey(std::string_view pem) {
    // HMAC secrets pass through here as well; text without a PEM marker returns before OpenSSL
    // tries to parse it.
    if (pem.find("-----BEGIN") == std::string_view::npos) return nullptr;
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<OSSL_DECODER_CTX, OpensslDeleter<OSSL_DECODER_CTX_free>> decoder(
        OSSL_DECODER_CTX_new_for_pkey(&raw, "PEM", nullptr, nullptr, EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
    if (decoder) {
        const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
        size_t size = pem.size();
        if (OSSL_DECODER_from_data(decoder.get(), &data, &size) == 1 && raw != nullptr) {
            // Attempts that fail on the way can leave entries in the thread's error queue. They
            // are dropped on each path, so that a later lastOpensslError does not report them.
            ERR_clear_error();
            return PkeyPtr(raw);
        }
    }
    ERR_clear_error();
    // The decoder found no bare public key, so the text is tried as a certificate. The BIO reads
    // from `pem` in place and must not outlive it.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!certificate) return nullptr;
    // X509_get_pubkey returns a reference of its own, so the key survives the certificate freed
    // here.
    return PkeyPtr(X509_get_pubkey(certificate.get()));
}

// Ties the key to the alg: an RSA key for RS*, an EC key on the named curve for ES*. A P-384 key
// under ES256 is refused. HMAC entries must not come here, because their `curve` is null and the
// last comparison would read it.
bool keyFits(const Algorithm& algorithm, EVP_PKEY* key) {
    if (algorithm.family == Family::Rsa) return EVP_PKEY_is_a(key, "RSA") == 1;
    if (EVP_PKEY_is_a(key, "EC") != 1) return false;
    char group[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) {
        ERR_clear_error();
        return false;
    }
    return std::string_view(group, length) == algorithm.curve;
}

// A raw R||S signature as the DER form OpenSSL verifies; empty on a wrong size.
std::string ecdsaRawToDer(std::string_view raw, size_t coordinateBytes) {
    // The size must match exactly: 64 bytes for ES256, 96 for ES384.
    if (raw.size() != 2 * coordinateBytes) return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    BignumPtr r(BN_bin2bn(bytes, static_cast<int>(coordinateBytes), nullptr));
    BignumPtr s(BN_bin2bn(bytes + coordinateBytes, static_cast<int>(coordinateBytes), nullptr));
    EcdsaSigPtr signature(ECDSA_SIG_new());
    // ECDSA_SIG_set0 takes over both numbers only when it succeeds. Until then the handles own
    // them, so each early return frees them; releasing before the call would leak on failure.
    if (!r || !s || !signature || ECDSA_SIG_set0(signature.get(), r.get(), s.get()) != 1) return {};
    r.release();  // now owned by the signature
    s.release();
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(signature.get(), &der);
    if (length <= 0) return {};
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return out;
}

// Takes a key that keyFits has accepted. Only a result of 1 counts as verified; a mismatch and an
// OpenSSL error both give false. RSA runs with OpenSSL's default padding, PKCS#1 v1.5, which is
// what RS* means.
bool verifyWithPublicKey(const Algorithm& algorithm, EVP_PKEY* key, std::string_view signingInput,
                         std::string_view signature) {
    // Declared outside the branch because `signature` becomes a view of it and is read in the
    // verify call below.
    std::string der;
    if (algorithm.family == Family::Ecdsa) {
        der = ecdsaRawToDer(signature, algorithm.coordinateBytes);
        if (der.empty()) return false;
        signature = der;
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    const bool ok =
        ctx &&
        EVP_DigestVerifyInit_ex(ctx.get(), nullptr, EVP_MD_get0_name(digestFor(algorithm.digest)), nullptr, nullptr,
                                key, nullptr) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) == 1;
    ERR_clear_error();
    return ok;
}

// The key text is parsed for every family, since the HMAC branch also has to know whether it is a
// public key. May throw CryptoError through the digest lookup; jwtCheck turns that into false.
bool verifySignature(const Algorithm& algorithm, std::string_view key, std::string_view signingInput,
                     std::string_view signature) {
    PkeyPtr publicKey = readPublicKey(key);
    if (algorithm.family == Family::Hmac) {
        if (publicKey) return false;  // a public key is no HMAC secret
        const std::string expected = hmacBytes(algorithm.digest, key, signingInput);
        // Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
        // sides. Its running time does not depend on where the bytes differ.
        return expected.size() == signature.size() &&
               CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) == 0;
    }
    if (!publicKey || !keyFits(algorithm, publicKey.get())) return false;
    return verifyWithPublicKey(algorithm, publicKey.get(), signingInput, signature);
}

const JsonMember* findMember(const std::vector<JsonMember>& members, std::string_view name) {
    const JsonMember* found = nullptr;
    for (const JsonMember& member : members) {
        if (member.name == name) found = &member;  // the last one counts, as in most readers
    }
    return found;
}

// False when a present time claim is not a number or does not hold at `now`.
bool timeClaimsHold(const std::vector<JsonMember>& claims, int64_t now) {
    const JsonMember* exp = findMember(claims, "exp");
    const JsonMember* nbf = findMember(claims, "nbf");
    for (const JsonMember* claim : {exp, nbf}) {
        if (claim != nullptr && claim->kind != JsonMember::Kind::Number) return false;
    }
    // With exp 1000 the token holds at 999 and no longer at 1000; with nbf 1000 it holds from 1000
    // on. Doubles let fractional claims take part: exp 1000.5 still holds at 1000. An absent claim
    // sets no limit.
    const auto seconds = static_cast<double>(now);
    if (exp != nullptr && seconds >= std::strtod(exp->text.c_str(), nullptr)) return false;
    if (nbf != nullptr && seconds < std::strtod(nbf->text.c_str(), nullptr)) return false;
    return true;
}

// Seconds since 1970 UTC of the local date and time `days` days after `now`.
int64_t localDaysLater(int64_t now, int64_t days) {
    const auto seconds = static_cast<std::time_t>(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    // mktime normalises the day: January 31 plus 1 becomes day 32 and comes out as February 1.
    local.tm_mday += static_cast<int>(days);
    // Lets mktime work out daylight saving for the target date instead of carrying over today's
    // setting.
    local.tm_isdst = -1;
    const std::time_t later = std::mktime(&local);
    // If the calendar conversion fails, days of exactly 86400 seconds are used.
    return later == static_cast<std::time_t>(-1) ? now + days * 86400 : static_cast<int64_t>(later);
}

// `out` starts as a lone opening brace, so a size above 1 means a claim is already there and a
// comma is due. `valueJson` is inserted as it is and must be valid JSON.
void appendClaim(std::string& out, const std::string& name, const std::string& valueJson) {
    if (out.size() > 1) out += ',';
    appendJsonString(out, name);
    out += ':';
    out += valueJson;
}

}  // namespace

int64_t JwtClock::nowSeconds() {
    const int64_t pinned = pinnedSeconds.load(std::memory_order_relaxed);
    return pinned != kNotPinned ? pinned : static_cast<int64_t>(std::time(nullptr));
}

void JwtClock::pinForTesting(std::optional<int64_t> seconds) {
    pinnedSeconds.store(seconds.value_or(kNotPinned), std::memory_order_relaxed);
}

std::string jwtIssue(std::string_view key, std::string_view expandJson, int64_t days, std::string_view issuer) {
    const int64_t now = JwtClock::nowSeconds();
    // The upper limit keeps the day count well within the int that localDaysLater casts it to.
    const int64_t exp = localDaysLater(now, days < 1 ? 1 : std::min<int64_t>(days, 36500000));

    // Claims in order; values already in JSON form.
    std::vector<std::pair<std::string, std::string>> claims;
    auto stringJson = [](std::string_view text) {
        std::string json;
        appendJsonString(json, text);
        return json;
    };
    // iat and exp go in as bare numbers, the form timeClaimsHold requires.
    claims.emplace_back("iat", std::to_string(now));
    claims.emplace_back("exp", std::to_string(exp));
    claims.emplace_back("sub", stringJson("User Claims"));
    claims.emplace_back("iss", stringJson(issuer));
    if (auto members = readJsonObjectMembers(expandJson)) {
        for (const JsonMember& member : *members) {
            const bool container = member.kind == JsonMember::Kind::Object || member.kind == JsonMember::Kind::Array;
            // Each value becomes a string whatever its kind: 5 turns into "5" and true into
            // "true", while an object or array gives an empty string.
            std::string value = stringJson(container ? std::string_view() : std::string_view(member.text));
            bool replaced = false;
            // A name already in the list gets the new value at its old place, so a member iss
            // replaces the issuer and a repeated member keeps its last value. Claim names
            // therefore stay unique in the token.
            for (auto& claim : claims) {
                if (claim.first == member.name) {
                    claim.second = std::move(value);
                    replaced = true;
                    break;
                }
            }
            if (!replaced) claims.emplace_back(member.name, std::move(value));
        }
    }
    std::string claimsJson = "{";
    for (const auto& [name, value] : claims) appendClaim(claimsJson, name, value);
    claimsJson += '}';

    std::string token = base64UrlEncode(R"({"typ":"JWT","alg":"HS256"})");
    token += '.';
    token += base64UrlEncode(claimsJson);
    // Signed before the second dot is appended: the signature covers header, dot and claims, the
    // same range jwtCheck cuts out.
    const std::string signature = hmacBytes(DigestId::Sha256, key, token);
    token += '.';
    token += base64UrlEncode(signature);
    return token;
}

bool jwtCheck(std::string_view key, std::string_view token) {
    if (token.empty()) return false;
    const size_t firstDot = token.find('.');
    if (firstDot == std::string_view::npos) return false;
    const size_t secondDot = token.find('.', firstDot + 1);
    // Exactly two dots are required; a third one makes the token malformed.
    if (secondDot == std::string_view::npos || token.find('.', secondDot + 1) != std::string_view::npos) return false;

    std::string headerJson, claimsJson, signature;
    if (!base64UrlDecode(token.substr(0, firstDot), headerJson) ||
        !base64UrlDecode(token.substr(firstDot + 1, secondDot - firstDot - 1), claimsJson) ||
        !base64UrlDecode(token.substr(secondDot + 1), signature)) {
        return false;
    }
    const auto header = readJsonObjectMembers(headerJson);
    const auto claims = readJsonObjectMembers(claimsJson);
    if (!header || !claims) return false;
    const JsonMember* alg = findMember(*header, "alg");
    if (alg == nullptr || alg->kind != JsonMember::Kind::String) return false;
    const Algorithm* algorithm = algorithmNamed(alg->text);
    if (algorithm == nullptr) return false;

    try {
        // Verifies the text as received, not a re-encoding of the decoded JSON, which could differ
        // in spacing or member order.
        if (!verifySignature(*algorithm, key, token.substr(0, secondDot), signature)) return false;
    } catch (const CryptoError&) {
        return false;
    }
    // Reached only with a verified signature, so the claims' times are not consulted for a token
    // that fails it.
    return timeClaimsHold(*claims, JwtClock::nowSeconds());
}

}  // namespace kw::functions::crypto
