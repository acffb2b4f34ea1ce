// JWT: tokens signed by the openssl command line with keys made in the test, the
// RFC 7515 examples (their JWK keys turned into PEM), and the claims of issued tokens.
#include "functions/crypto/jwt_token.hpp"

#include <cstdlib>
#include <ctime>
#include <memory>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "test_support.hpp"

namespace kw::functions::crypto {
namespace {

using testing::run;
using testing::TempDir;
using testing::trimmed;
using testing::writeFile;

// Encodes with the base64 tool instead of the project's codec, so an error in that codec cannot
// cancel itself out in the tokens. The bytes go through a file because they may hold quotes or
// binary data; -w0 prevents line breaks, which would end up inside the token.
std::string b64url(const std::string& bytes) {
    TempDir dir;
    writeFile(dir.file("b"), bytes);
    return trimmed(run("base64 -w0 " + dir.file("b") + " | tr '+/' '-_' | tr -d '='"));
}

// The reverse of b64url: it maps '-' and '_' back to '+' and '/', then pads to a multiple of four,
// so "Zg" becomes "Zg==" before the tool reads it.
std::string b64urlDecode(std::string text) {
    for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4 != 0) text += '=';
    TempDir dir;
    writeFile(dir.file("b"), text);
    // Not trimmed, unlike the encoder's output: the result may be a binary key whose last byte
    // happens to be a line end.
    return run("base64 -d " + dir.file("b"));
}

// A raw R||S signature from the DER form the command line writes.
std::string derToRaw(const std::string& der, size_t coordinate) {
    // d2i_ECDSA_SIG moves the pointer it is given past what it has parsed, so it gets this copy.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())),
                                                              ECDSA_SIG_free);
    // JWT signatures hold R and S at fixed width, one after the other: 64 bytes for P-256, 132 for
    // P-521.
    std::string raw(2 * coordinate, '\0');
    // DER integers drop leading zero bytes, so R or S can be shorter than the coordinate.
    // BN_bn2binpad fills up with zeros on the left; without that, S would start at the wrong
    // offset in some signatures.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), reinterpret_cast<unsigned char*>(raw.data()),
                 static_cast<int>(coordinate));
    BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), reinterpret_cast<unsigned char*>(raw.data() + coordinate),
                 static_cast<int>(coordinate));
    return raw;
}

// Keys made once for the whole suite by the openssl command line.
class KeyMaterial {
public:
    // Signing uses the private key through its file, which the openssl tool reads by path. The
    // public key and the certificate are PEM texts, the form in which jwtCheck takes a key.
    struct Key {
        std::string privateFile, publicPem, certificatePem;
    };
    // Built on the first call and kept until the program ends. Generating keys, RSA above all, is
    // slow, so the tests share one set and must not change it.
    static const KeyMaterial& get() {
        static const KeyMaterial instance;
        return instance;
    }
    // An unknown name throws std::out_of_range instead of adding an empty key, which also lets the
    // method be const.
    const Key& key(const std::string& name) const { return keys_.at(name); }
    const TempDir& dir() const { return dir_; }

private:
    // Makes every key with the same three commands: a private key, its public half, and a
    // self-signed certificate. There are two RSA keys so that a test can offer a wrong key of the
    // right kind.
    KeyMaterial() {
        const std::pair<const char*, const char*> specs[] = {
            {"rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
            {"rsa2", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
            {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"},
            {"k256", "-algorithm EC -pkeyopt ec_paramgen_curve:secp256k1"},
            {"p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384"},
            {"p521", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521"},
        };
        for (const auto& [name, options] : specs) {
            // The name doubles as file name and map key, so it must be unique within the table.
            const std::string priv = dir_.file(std::string(name) + ".key");
            run(std::string("openssl genpkey ") + options + " -out " + priv + " 2>/dev/null");
            Key key;
            key.privateFile = priv;
            key.publicPem = run("openssl pkey -in " + priv + " -pubout");
            // The -subj option supplies the subject, so openssl does not stop to ask for it. The
            // certificate holds the same public key as publicPem and must therefore verify the
            // same tokens.
            key.certificatePem = run("openssl req -new -x509 -key " + priv + " -subj /CN=test -days 2 2>/dev/null");
            keys_[name] = key;
        }
    }
    // A member and not a local of the constructor, because signedToken passes the key files in it
    // to openssl long after construction.
    TempDir dir_;
    std::map<std::string, Key> keys_;
};

// What signedToken needs for one JWT algorithm. An empty keyName selects HMAC with a secret, and a
// coordinate other than zero marks ECDSA and gives the byte width of R and of S.
struct Signer {
    const char* alg;
    const char* keyName;  // empty: HMAC
    const char* digest;
    size_t coordinate;  // ECDSA only
};

// The tests pick entries by position: 0 is HS256, 3 is RS256 and 6 is ES256. Add new entries at
// the end, or those tests will sign with another algorithm. P-521 has coordinates of 66 bytes,
// since 521 bits need 65 bytes and one bit.
const Signer kSigners[] = {
    {"HS256", "", "sha256", 0},      {"HS384", "", "sha384", 0},       {"HS512", "", "sha512", 0},
    {"RS256", "rsa", "sha256", 0},   {"RS384", "rsa", "sha384", 0},    {"RS512", "rsa", "sha512", 0},
    {"ES256", "p256", "sha256", 32}, {"ES256K", "k256", "sha256", 32}, {"ES384", "p384", "sha384", 48},
    {"ES512", "p521", "sha512", 66},
};

constexpr char kSecret[] = "my hmac secret";

// A token for `claimsJson` signed by the command line.
std::string signedToken(const Signer& signer, const std::string& claimsJson, const std::string& secret = kSecret) {
    // The signing input is header, dot and claims, both parts in Base64url. The signature covers
    // exactly these characters, so they go into the token unchanged.
    const std::string input =
        b64url(std::string(R"({"alg":")") + signer.alg + R"(","typ":"JWT"})") + "." + b64url(claimsJson);
    TempDir dir;
    writeFile(dir.file("in"), input);
    std::string signature;
    if (*signer.keyName == '\0') {
        writeFile(dir.file("secret"), secret);
        // The secret is passed in hex so that the shell cannot alter it; one test signs with a
        // whole PEM text, line breaks included.
        signature = run(std::string("openssl dgst -") + signer.digest +
                        " -mac HMAC -macopt hexkey:" + testing::toHex(secret) + " -binary " + dir.file("in"));
    } else {
        signature = run(std::string("openssl dgst -") + signer.digest + " -sign " +
                        KeyMaterial::get().key(signer.keyName).privateFile + " -binary " + dir.file("in"));
        // For ECDSA the tool writes DER, while JWT needs the raw form. RSA signatures have
        // coordinate 0 and are used as they are.
        if (signer.coordinate != 0) signature = derToRaw(signature, signer.coordinate);
    }
    return input + "." + b64url(signature);
}

// The key a verifier would hold: the shared secret for HMAC, otherwise the public PEM that belongs
// to the signing key.
std::string keyFor(const Signer& signer) {
    return *signer.keyName == '\0' ? std::string(kSecret) : KeyMaterial::get().key(signer.keyName).publicPem;
}

// Swaps one character for a different valid one, so the token stays well formed and fails on its
// signature. The fifth from the end is used because the last character may carry unused bits,
// where a change need not alter the signature bytes.
std::string tamperedSignature(std::string token) {
    char& c = token[token.size() - 5];
    c = c == 'A' ? 'B' : 'A';
    return token;
}

// The pinned clock outlives a single test, so TearDown releases it after each one, also when an
// assertion ended the test early.
class JwtCheckTest : public ::testing::Test {
protected:
    void TearDown() override { JwtClock::pinForTesting(std::nullopt); }
    // An hour ahead of the real clock, for tests that do not pin the time.
    static std::string future() { return std::to_string(std::time(nullptr) + 3600); }
};

// For each algorithm the good token must pass and the same token with one changed signature
// character must fail, so a check that accepts everything is caught as well.
TEST_F(JwtCheckTest, TokensSignedByTheCommandLineVerify) {
    for (const Signer& signer : kSigners) {
        SCOPED_TRACE(signer.alg);
        const std::string token = signedToken(signer, R"({"sub":"s","exp":)" + future() + "}");
        EXPECT_TRUE(jwtCheck(keyFor(signer), token));
        EXPECT_FALSE(jwtCheck(keyFor(signer), tamperedSignature(token)));
        if (*signer.keyName != '\0') {
            // A certificate works as a key in the same way as the bare public key.
            EXPECT_TRUE(jwtCheck(KeyMaterial::get().key(signer.keyName).certificatePem, token));
            // The PEM key is no HMAC secret, and a secret is no PEM key.
            EXPECT_FALSE(jwtCheck(kSecret, token));
        } else {
            EXPECT_FALSE(jwtCheck("another secret", token));
        }
    }
}

// The algorithm in the token's header and the kind of key must fit together. The claims are "{}",
// so there is no exp or nbf that could cause a refusal; what decides is the key.
TEST_F(JwtCheckTest, KeysOfTheWrongFamilyOrCurveAreRefused) {
    const std::string es256 = signedToken(kSigners[6], "{}");
    const std::string rs256 = signedToken(kSigners[3], "{}");
    const KeyMaterial& keys = KeyMaterial::get();
    EXPECT_TRUE(jwtCheck(keys.key("p256").publicPem, es256));
    // Both curves have 32-byte coordinates, so the signature has the right length for either and
    // the curve itself must be compared.
    EXPECT_FALSE(jwtCheck(keys.key("k256").publicPem, es256));  // secp256k1 is not P-256
    EXPECT_FALSE(jwtCheck(keys.key("rsa").publicPem, es256));
    EXPECT_FALSE(jwtCheck(keys.key("p256").publicPem, rs256));
    EXPECT_FALSE(jwtCheck(keys.key("rsa2").publicPem, rs256));  // another key of the same kind
    // An HMAC token whose secret is a PEM public key text is refused whatever its signature.
    const std::string pem = keys.key("rsa").publicPem;
    // The MAC is computed with the very PEM text that is passed as the key, so the signature would
    // match. The refusal has to come from seeing a PEM key next to an HMAC algorithm.
    EXPECT_FALSE(jwtCheck(pem, signedToken(kSigners[0], "{}", pem)));
    EXPECT_FALSE(
        jwtCheck(keys.key("rsa").certificatePem, signedToken(kSigners[0], "{}", keys.key("rsa").certificatePem)));
}

// The public key of a JWK as PEM, built from its components.
std::string rsaPem(const std::string& n, const std::string& e) {
    // In a JWK the modulus and the exponent are big-endian unsigned numbers in Base64url, the byte
    // order that BN_bin2bn expects.
    const std::string nb = b64urlDecode(n), eb = b64urlDecode(e);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(nb.data()), static_cast<int>(nb.size()), nullptr);
    BIGNUM* be = BN_bin2bn(reinterpret_cast<const unsigned char*>(eb.data()), static_cast<int>(eb.size()), nullptr);
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn);
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be);
    // The builder refers to the pushed numbers until this call, so bn and be must stay alive up to
    // here; they are freed at the end.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld.get());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // Starts as null so that EVP_PKEY_fromdata allocates the key itself.
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    // `data` points into the BIO's own buffer and has no terminating zero. The string must be
    // built with the size, and before BIO_free.
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    BN_free(bn);
    BN_free(be);
    return pem;
}

// The counterpart of rsaPem for curves: the group is given by name and the public key as one
// encoded point. Both coordinates must have the full width of the curve, since the point has no
// separators.
std::string ecPem(const char* group, const std::string& x, const std::string& y) {
    std::string point(1, '\x04');  // an uncompressed point: 04 || x || y
    point.append(b64urlDecode(x)).append(b64urlDecode(y));
    // The parameters store pointers, not copies, so `group` and `point` must outlive the
    // EVP_PKEY_fromdata call. A size of 0 for the group name makes OpenSSL measure the string
    // itself.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()), point.size()),
        OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params));
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    return pem;
}

// RFC 7515 appendix A: the claims {"iss":"joe","exp":1300819380,...}.
constexpr char kRfcPayload[] =
    "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ";

// Checks fixed tokens with fixed keys, so that verification does not rest on the command line
// alone. Their exp lies in the past, which is why the clock is pinned around it.
TEST_F(JwtCheckTest, Rfc7515Examples) {
    const std::string hs256 = std::string("eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9.") + kRfcPayload +
                              ".dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    // The HMAC key is the decoded bytes, not the Base64url text. They are binary, so the secret
    // has to be handled by length.
    const std::string hsKey =
        b64urlDecode("AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow");
    const std::string rs256 = std::string("eyJhbGciOiJSUzI1NiJ9.") + kRfcPayload +
                              ".cC4hiUPoj9Eetdgtv3hF80EGrhuB__dzERat0XF9g2VtQgr9PJbu3XOiZj5RZmh7AAuHIm4Bh-0Qc_lF5YKt_"
                              "O8W2Fp5jujGbds9uJdbF9CUAr7t1dnZ"
                              "cAcQjbKBYNX4BAynRFdiuB--f_nZLgrnbyTyWzO75vRK5h6xBArLIARNPvkSjtQBMHlb1L07Qe7K0GarZRmB_"
                              "eSN9383LcOLn6_dO--xi12jzDwusC-e"
                              "OkHWEsqtFZESc6BfI7noOPqvhJ1phCnvWh6IeYI2w9QOYEUipUTI8np6LbgGY9Fs98rqVt5AXLIhWkWywlVmtVrB"
                              "p0igcN_IoypGlUPQGe77Rw";
    // The exponent "AQAB" decodes to the bytes 01 00 01, that is 65537.
    const std::string rsKey = rsaPem(
        "ofgWCuLjybRlzo0tZWJjNiuSfb4p4fAkd_wWJcyQoTbji9k0l8W26mPddxHmfHQp-Vaw-4qPCJrcS2mJPMEzP1Pt0Bm4d4QlL-yRT-SFd2lZS-"
        "pCgN"
        "MsD1W_YpRPEwOWvG6b32690r2jZ47soMZo9wGzjb_7OMg0LOL-bSf63kpaSHSXndS5z5rexMdbBYUsLA9e-KXBdQOS-"
        "UTo7WTBEMa2R2CapHg665xsm"
        "tdVMTBQY4uDZlxvb3qCo5ZwKh9kG4LT6_I5IhlJH7aGhyxXFvUK-DWNmoudF8NAco9_"
        "h9iaGNj8q2ethFkMLs91kzk2PAcDTW9gb54h4FRWyuXpoQ",
        "AQAB");
    const std::string es256 = std::string("eyJhbGciOiJFUzI1NiJ9.") + kRfcPayload +
                              ".DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmXFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU1Q";
    const std::string esKey =
        ecPem("P-256", "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU", "x_VUqUy9e88YWW_zix878TKrSV2fHvRxbuHpTUMQ1p8");
    const std::string es512 =
        "eyJhbGciOiJFUzUxMiJ9.UGF5bG9hZA.AdwMgeerwtHoh-l192l60hp9wAHZFVJbLfD_UxMi70cwnZOYaRI1bKPWROc-mZZqwqT2SI-"
        "KGDKB34XO0aw_"
        "7XdtAG8GaSwFKdCAPZgoXD2YBJZCPEX3xKpRwcdOO8KpEHwJjyqOgzDO7iKvU8vcnwNrmxYbSW9ERBXukOXolLzeO_Jn";
    const std::string es512Key =
        ecPem("P-521", "AekpBQ8ST8a8VcfVOTNl353vSrDCLLJXmPk06wTjxrrjcBpXp5EOnYG_NjFZ6OvLFV1jSfS9tsz4qUxcWceqwQGk",
              "ADSmRA43Z1DSNx_RvcLI87cdL07l6jQyyBXMoxVg_l2Th-x3S1WDhjDly79ajL4Kkd0AZMaZmh9ubmf63e3kyMj2");

    JwtClock::pinForTesting(1300819379);  // one second before exp
    EXPECT_TRUE(jwtCheck(hsKey, hs256));
    EXPECT_TRUE(jwtCheck(rsKey, rs256));
    EXPECT_TRUE(jwtCheck(esKey, es256));
    // The clock is still before exp here, so the refusal comes from the key: an EC key cannot
    // verify an RS256 token.
    EXPECT_FALSE(jwtCheck(esKey, rs256));
    JwtClock::pinForTesting(1300819380);  // at exp: expired
    EXPECT_FALSE(jwtCheck(hsKey, hs256));
    EXPECT_FALSE(jwtCheck(rsKey, rs256));
    EXPECT_FALSE(jwtCheck(esKey, es256));
    // Back to the real time. The last token has no exp that could be read, so the pinned value
    // plays no part in its refusal.
    JwtClock::pinForTesting(std::nullopt);
    // A.4 is correctly signed, but its payload "Payload" is no JSON claims set.
    EXPECT_FALSE(jwtCheck(es512Key, es512));
}

// A token is valid while now < exp and from now >= nbf on, to the second. With the clock at
// 2000000000, an exp of that value has expired, while an nbf of that value is already in force.
TEST_F(JwtCheckTest, TimeClaimsWithoutLeeway) {
    const Signer& hs = kSigners[0];
    JwtClock::pinForTesting(2000000000);
    struct Case {
        const char* claims;
        bool valid;
    };
    // A time claim must be a JSON number: the string "2000000001" is refused although it lies
    // ahead, and so is null. Fractions count, since 2.0000000005e9 is 2000000000.5, half a second
    // ahead. An iss or aud of any type has no effect on the result.
    const Case cases[] = {
        {R"({"exp":2000000001})", true},    {R"({"exp":2000000000})", false},
        {R"({"exp":1999999999})", false},   {R"({"nbf":2000000000})", true},
        {R"({"nbf":2000000001})", false},   {R"({"exp":"2000000001"})", false},
        {R"({"nbf":null})", false},         {R"({"exp":2.0000000005e9})", true},
        {R"({"iss":"any","aud":3})", true}, {R"({"exp":2000000001,"nbf":1})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.claims);
        EXPECT_EQ(jwtCheck(kSecret, signedToken(hs, c.claims)), c.valid);
    }
}

// Most cases recombine the parts of one good token, so that little else changes. The expected
// outcome is false, not an exception: one thrown by jwtCheck would fail the test.
TEST_F(JwtCheckTest, MalformedTokensAreFalse) {
    const std::string good = signedToken(kSigners[0], "{}");
    // The part between the first and the last dot; the -1 leaves out the dot before the signature.
    const std::string claims = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
    // The headers cover the algorithm "none" with and without a signature, a missing alg, one in
    // the wrong letter case and one that is a number. The payloads cover an array in place of an
    // object and text after the closing brace. The last case adds padding, which the Base64url
    // form does not allow.
    const std::string cases[] = {
        "",
        "abc",
        "a.b",
        good + ".extra",
        good + ".a.b",  // five parts: an encrypted token
        b64url(R"({"alg":"none"})") + "." + claims + ".",
        b64url(R"({"alg":"none"})") + "." + claims + "." + good.substr(good.rfind('.') + 1),
        b64url(R"({"typ":"JWT"})") + "." + claims + "." + good.substr(good.rfind('.') + 1),
        b64url(R"({"alg":"hs256"})") + "." + claims + "." + good.substr(good.rfind('.') + 1),
        b64url(R"({"alg":256})") + "." + claims + "." + good.substr(good.rfind('.') + 1),
        b64url("not json") + "." + claims + ".x",
        "!!!." + claims + ".x",
        good.substr(0, good.find('.')) + "." + b64url("[1,2]") + "." + good.substr(good.rfind('.') + 1),
        good.substr(0, good.find('.')) + "." + b64url(R"({"a":1} x)") + "." + good.substr(good.rfind('.') + 1),
        good + "=",
    };
    for (const std::string& token : cases) {
        SCOPED_TRACE(token);
        EXPECT_FALSE(jwtCheck(kSecret, token));
    }
    // The control: the token the cases were cut from does verify, so the refusals are not due to a
    // bad starting point.
    EXPECT_TRUE(jwtCheck(kSecret, good));
}

// Damaged keys and very large inputs must end in false as well, not in a crash or an exception.
TEST_F(JwtCheckTest, HostileKeysAndHugeInputs) {
    const std::string rs256 = signedToken(kSigners[3], "{}");
    // PEM frames around too little or meaningless data, a frame that breaks off in its first line,
    // and no text at all.
    const std::string keys[] = {
        "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
        "-----BEGIN PUBLIC KEY-----\n" + std::string(100000, 'A') + "\n-----END PUBLIC KEY-----\n",
        "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
        "-----BEGIN",
        "",
    };
    for (const std::string& key : keys) {
        EXPECT_FALSE(jwtCheck(key, rs256));
    }
    // 10 MB without a dot has just one part. The next line has the required three parts, so the
    // size must be coped with past the split.
    const std::string huge(10 * 1024 * 1024, 'A');
    EXPECT_FALSE(jwtCheck(kSecret, huge));
    EXPECT_FALSE(jwtCheck(kSecret, huge + "." + huge + "." + huge));
    // 100000 nested arrays: a parser that recurses once per level without a limit could run out of
    // stack here.
    EXPECT_FALSE(
        jwtCheck(kSecret, b64url(R"({"alg":"HS256"})") + "." + b64url("{\"a\":" + std::string(100000, '[')) + ".x"));
}

// Issued tokens contain the current time, so this fixture pins the clock, and the tests can
// compare whole claim texts. It also sets the time zone to UTC, and afterwards puts both back for
// the tests that follow in the same process.
class JwtIssueTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied into a string because setenv may invalidate the pointer from getenv. The optional
        // keeps an unset TZ apart from one that is set but empty.
        savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        JwtClock::pinForTesting(1700000000);
    }
    // A variable that was not set before is removed again, not left empty. tzset comes last so
    // that the C library takes over the restored value.
    void TearDown() override {
        JwtClock::pinForTesting(std::nullopt);
        if (savedTz_) ::setenv("TZ", savedTz_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    // Returns the claims as the exact JSON text, so the tests can check order and escaping and not
    // just the values.
    static std::string claimsOf(const std::string& token) {
        const size_t a = token.find('.'), b = token.rfind('.');
        return b64urlDecode(token.substr(a + 1, b - a - 1));
    }

private:
    std::optional<std::string> savedTz_;
};

// Seven days are 7 * 86400 = 604800 seconds, so exp is 1700000000 + 604800 = 1700604800. The four
// standard claims come first, followed by the caller's own in their given order, with the number 7
// turned into the string "7".
TEST_F(JwtIssueTest, HeaderClaimsAndSignature) {
    const std::string token = jwtIssue("some key", R"({"uid":7,"name":"x"})", 7, "Kwelbrix 3.0");
    EXPECT_EQ(token.substr(0, token.find('.')), "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9");  // {"typ":"JWT","alg":"HS256"}
    EXPECT_EQ(claimsOf(token),
              R"({"iat":1700000000,"exp":1700604800,"sub":"User Claims","iss":"Kwelbrix 3.0","uid":"7","name":"x"})");
    // The signature as the command line computes it.
    TempDir dir;
    // The signature covers everything before the last dot, so that is what the command line signs
    // for comparison.
    writeFile(dir.file("in"), token.substr(0, token.rfind('.')));
    const std::string mac = run("openssl dgst -sha256 -hmac 'some key' -binary " + dir.file("in"));
    EXPECT_EQ(token.substr(token.rfind('.') + 1), b64url(mac));
    EXPECT_TRUE(jwtCheck("some key", token));
    EXPECT_FALSE(jwtCheck("other key", token));
}

// Compares the exact claims text for different caller objects. Text that is not a JSON object adds
// nothing, and the token is still issued with the standard claims.
TEST_F(JwtIssueTest, ExpandObjectRules) {
    struct Case {
        const char* expand;
        int64_t days;
        const char* claims;
    };
    // Left without its closing brace so that a case can append claims. The exp is one day ahead,
    // 1700000000 + 86400, and also holds for the cases with 0 and -3 days: less than one day
    // counts as one.
    const char* const base = R"({"iat":1700000000,"exp":1700086400,"sub":"User Claims","iss":"I")";
    const Case cases[] = {
        {"script", 0, ""},
        {"[1,2]", -3, ""},
        {R"({"exp":"never"})", 1, R"({"iat":1700000000,"exp":"never","sub":"User Claims","iss":"I"})"},
        {R"({"a":true,"b":false,"c":null,"d":1.50,"e":{"x":1},"f":[1]})", 1,
         R"(,"a":"true","b":"false","c":"null","d":"1.50","e":"","f":"")"},
        {R"({"a":"1","a":"2"})", 1, R"(,"a":"2")"},
        {R"({"n":"中\n"})", 1, R"(,"n":"\u4e2d\u000a")"},
        {R"({"q":"say \"hi\"\\"})", 1, R"(,"q":"say \"hi\"\\")"},
        {R"({"broken":)", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expand);
        std::string expected = c.claims;
        // An expectation that is empty or starts with a comma is a tail for `base`; otherwise it
        // is already the complete text.
        if (expected.empty() || expected[0] == ',') expected = base + expected + "}";
        EXPECT_EQ(claimsOf(jwtIssue("k", c.expand, c.days, "I")), expected);
    }
    // The caller's exp ends up as a string, and jwtCheck accepts only a number there, so the token
    // is refused although its signature is right.
    EXPECT_FALSE(jwtCheck("k", jwtIssue("k", R"({"exp":"never"})", 1, "I")));
}

// Issuing and checking treat the key alike, and a single space counts as a different key, so it is
// not trimmed.
TEST_F(JwtIssueTest, EmptyKeyIsUsedAsIs) {
    const std::string token = jwtIssue("", "{}", 1, "I");
    EXPECT_TRUE(jwtCheck("", token));
    EXPECT_FALSE(jwtCheck(" ", token));
}

}  // namespace
}  // namespace kw::functions::crypto
