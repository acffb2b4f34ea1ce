#pragma once
// JSON Web Tokens in the JWS compact form: header "." claims "." signature, each
// Base64url without padding.
//
// Issuing: header {"typ":"JWT","alg":"HS256"}; claims iat, exp, sub "User Claims",
// iss, then one string claim per member of the script's expand object; HMAC-SHA-256
// with the key's bytes.
// Checking: HS256/384/512 with the key text as secret, RS256/384/512 and
// ES256/ES256K/ES384/ES512 with a PEM public key or certificate; exp and nbf against
// the JWT clock without leeway.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kw::functions::crypto {

// The clock that issuing and checking read, in whole seconds since 1970 UTC. It is
// the system clock unless a test pins it; nothing but tests pins it.
class JwtClock {
public:
    static int64_t nowSeconds();
    // Pins the clock to `seconds`, or returns it to the system clock with nullopt.
    static void pinForTesting(std::optional<int64_t> seconds);
};

// Issues a token. `days` below 1 counts as 1; exp is the local date and time `days`
// days from now, converted to UTC (so a daylight-saving change in between moves it
// by the hour). `expandJson` adds members as string claims when it is a JSON object;
// other text adds nothing. `issuer` is the iss claim. Text is UTF-8.
std::string jwtIssue(std::string_view key, std::string_view expandJson, int64_t days, std::string_view issuer);

// True when the token is well formed, its signature verifies with `key` under its
// header's alg, and its exp and nbf hold; false in every other case.
bool jwtCheck(std::string_view key, std::string_view token);

}  // namespace kw::functions::crypto
