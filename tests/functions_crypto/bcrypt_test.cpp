// bcrypt: published vectors (OpenBSD / Openwall test suites, versions 2a, 2b, 2y),
// the parse rules, the cost choice, the compatibility folding and the extended form.
#include "functions/crypto/bcrypt_hash.hpp"

#include <cmath>

#include <crypt.h>
#include <gtest/gtest.h>

#include "functions/crypto/crypto_error.hpp"
#include "test_support.hpp"

namespace kw::functions::crypto {
namespace {

struct Vector {
    const char* password;
    const char* hash;
};

// The fifth password runs past 72 bytes. "\xa3" is a lone byte that is not valid UTF-8 and must
// reach bcrypt unchanged for its two hashes to match; those rows differ in the version letter
// alone.
const Vector kPublished[] = {
    {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
    {"U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"},
    {"U*U*U", "$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a"},
    {"", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"},
    {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 are ignored",
     "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui"},
    {"abc", "$2a$06$If6bvum7DFjUnE9p2uDeDu0YHzrHM6tf.iqN8.yx.jNN1ILEf7h0i"},
    {"\xa3", "$2b$05$/OK.fbVrR/bpIqNJ5ianF.Sa7shbm4.OzKpvFnX1pQLmQW96oUlCq"},
    {"\xa3", "$2y$05$/OK.fbVrR/bpIqNJ5ianF.Sa7shbm4.OzKpvFnX1pQLmQW96oUlCq"},
};

// The result of bcryptCheck is dropped: "(no error)" means that nothing was raised, whether the
// password matched or not.
std::string errorOf(std::string_view password, std::string_view hash) {
    try {
        bcryptCheck(password, hash);
    } catch (const CryptoError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(BCryptCheck, PublishedHashesMatch) {
    for (const Vector& v : kPublished) {
        SCOPED_TRACE(v.hash);
        EXPECT_TRUE(bcryptCheck(v.password, v.hash));
        // The extra character goes in front, because one appended to the password longer than 72
        // bytes would be ignored and the hash would still match.
        EXPECT_FALSE(bcryptCheck(std::string("x").append(v.password), v.hash));
    }
}

TEST(BCryptCheck, OnlyTheFirst72BytesCount) {
    const std::string base(72, 'p');
    // The salt is passed as raw bytes, 16 of them, not in bcrypt's text alphabet. Cost 4 is the
    // lowest one accepted and keeps the test quick.
    const std::string hash = bcryptHashWithSalt(base, 4, reinterpret_cast<const uint8_t*>("0123456789abcdef"));
    EXPECT_TRUE(bcryptCheck(base + "anything", hash));
    // With 71 bytes the check must fail, which shows that the 72nd byte still counts.
    EXPECT_FALSE(bcryptCheck(base.substr(0, 71), hash));
}

TEST(BCryptCheck, AlteredOrUnparsableHashesAreFalse) {
    const std::string good = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
    std::string altered = good;
    // The prefix takes 7 characters and the salt 22, so the digest starts at index 29 and index 40
    // lies inside it. The condition guarantees a real change even if the character is already 'a'.
    altered[40] = altered[40] == 'a' ? 'b' : 'a';
    // All of these must give false without raising, unlike the costs in the next test. The
    // one-digit cost row shows why spelling matters: the hash is rebuilt with "05" and compared as
    // text, so "$5$" cannot match although it means the same cost.
    const std::string cases[] = {
        altered,
        "garbage",
        "",
        good.substr(0, 26),
        "$3a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",   // version must start with 2
        "$2ab$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",  // at most two characters
        "$21$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",   // a second character must be a letter
        "$2a$xx$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",   // cost must be a number
        "$2a$00$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",   // ... greater than 0
        "$2a$05$CCCCCCCCCCCCCCCCCCCC",                                    // salt shorter than 22
        "$2a$5$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",    // one-digit cost is rewritten as 05
        "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe",    // hash cut short
        "$2a$05$CCCCCCCCCCCCCCCCCCCC!.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",   // salt outside the alphabet
    };
    for (const std::string& hash : cases) {
        SCOPED_TRACE(hash);
        EXPECT_FALSE(bcryptCheck("U*U", hash));
    }
}

TEST(BCryptCheck, CostOutsideTheRangeRaises) {
    // The number in the message is the parsed cost, so "03" is reported as 3. Costs 3 and 32 sit
    // directly outside the two ends of the range.
    EXPECT_EQ(errorOf("U*U", "$2a$03$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"),
              "BCrypt cost factor must be between 4..31 (3)");
    EXPECT_EQ(errorOf("U*U", "$2a$32$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"),
              "BCrypt cost factor must be between 4..31 (32)");
    // The extended form raises for a cost that is too high, but a cost of 3 there gives false, as
    // the ExtendedForm test shows.
    EXPECT_EQ(errorOf("U*U", "$bcrypt-sha256$2b,40$CCCCCCCCCCCCCCCCCCCCC.$E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"),
              "BCrypt cost factor must be between 4..31 (40)");
}

// The extended form built independently: the pre-hash by the openssl command line,
// the bcrypt step by libxcrypt directly.
std::string extendedHash(const std::string& password, const std::string& version, const std::string& costText,
                         const std::string& salt) {
    testing::TempDir dir;
    // The password goes through a file, so its bytes need no shell quoting.
    testing::writeFile(dir.file("pw"), password);
    // The HMAC key is the salt's text, not its decoded bytes. The 32-byte result becomes 44 Base64
    // characters, and -w0 keeps them on one line.
    const std::string preHash = testing::trimmed(
        testing::run("openssl dgst -sha256 -hmac '" + salt + "' -binary " + dir.file("pw") + " | base64 -w0"));
    EXPECT_EQ(preHash.size(), 44u);
    // crypt_r needs its work area zeroed before the first call, and the text it returns lives in
    // that area, so it is copied into a string at once.
    crypt_data data{};
    // The bcrypt step runs as 2b whatever version is asked for. Its cost needs two digits, so "5"
    // becomes "05" while "04" stays as it is.
    const std::string setting = "$2b$" + std::string(costText.size() == 1 ? "0" : "") + costText + "$" + salt;
    const std::string full = crypt_r(preHash.c_str(), setting.c_str(), &data);
    EXPECT_EQ(full.size(), 60u);
    // Skipping 29 characters, 7 of prefix and 22 of salt, leaves the 31-character digest. The cost
    // goes in exactly as given, which lets a caller build the "04" form.
    return "$bcrypt-sha256$" + version + "," + costText + "$" + salt + "$" + full.substr(29);
}

TEST(BCryptCheck, ExtendedForm) {
    const std::string salt = "CCCCCCCCCCCCCCCCCCCCC.";
    const std::string hash = extendedHash("pässword", "2b", "5", salt);
    EXPECT_TRUE(bcryptCheck("pässword", hash));
    EXPECT_FALSE(bcryptCheck("password", hash));
    // "$bcrypt-sha256$" is 15 characters long, so substr(15) keeps everything from the version on
    // and the prefix's case is the sole difference.
    EXPECT_FALSE(bcryptCheck("pässword", "$BCRYPT-SHA256$" + hash.substr(15)));  // rebuilt in lower case
    // The versions all share one computation, so this loop tests which labels the parser accepts,
    // including the upper-case "2B".
    for (const char* version : {"2", "2a", "2y", "2B"}) {
        SCOPED_TRACE(version);
        EXPECT_TRUE(bcryptCheck("x", extendedHash("x", version, "4", salt)));
    }
    // The first two entries carry a digest that is right for "x", so the version label or the
    // cost's spelling alone must cause the refusal.
    const std::string rejected[] = {
        extendedHash("x", "2x", "4", salt),                                  // version not allowed
        extendedHash("x", "2b", "04", salt),                                 // cost is rewritten without the zero
        "$bcrypt-sha256$2b,3$" + salt + "$E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",  // cost must be above 3
        "$bcrypt-sha256$2b,5$" + salt.substr(1) + "$E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",  // salt of 21
        "$bcrypt-sha256$2b5$" + salt + "$E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",             // no comma
    };
    for (const std::string& bad : rejected) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(bcryptCheck("x", bad));
    }
}

TEST(BCrypt, CostFromTiming) {
    struct Case {
        double milliseconds;
        int cost;
    };
    // The expected costs fit doubling the time from cost 5 until it reaches 250 ms, with 11 as the
    // floor. 2 ms needs seven doublings (256) and gives 12; 1.8 ms reaches 230.4 after seven,
    // needs an eighth and gives 13. Zero, negative and NaN timings fall back to 11.
    const Case cases[] = {{1.8, 13}, {2, 12},  {0.001, 23},        {300, 11}, {1000, 11},
                          {0, 11},   {-1, 11}, {std::nan(""), 11}, {250, 11}, {0.1, 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        EXPECT_EQ(bcryptCostForTiming(c.milliseconds), c.cost);
    }
}

TEST(BCrypt, CompatibilityZoneFolding) {
    struct Case {
        const char* in;
        const char* out;
    };
    // U+2460 has a compatibility mapping in Unicode too, so its row shows that folding is limited
    // to the zone and is not a full normalisation.
    const Case cases[] = {
        {"\xef\xbc\xa1\xef\xbd\x82\xef\xbd\x83\xef\xbc\x91", "Abc1"},  // full-width Ａｂｃ１
        {"\xef\xbd\xb6", "\xe3\x82\xab"},                              // half-width katakana ka
        {"\xef\xac\x81", "fi"},                                        // U+FB01 ligature
        {"\xef\xa4\x80", "\xe8\xb1\x88"},                              // U+F900 -> U+8C48
        {"\xe2\x91\xa0", "\xe2\x91\xa0"},                              // U+2460 lies outside the zone
        {"\xef\xbf\xb0", "\xef\xbf\xb0"},                              // U+FFF0 lies outside the zone
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(bcryptFoldCompatibility(c.in), c.out);
    }
    // The hash is made from plain "A1" and checked with the full-width form, which proves that
    // bcryptCheck folds the password itself.
    const std::string hash = bcryptHashWithSalt("A1", 4, reinterpret_cast<const uint8_t*>("saltsaltsaltsalt"));
    EXPECT_TRUE(bcryptCheck("\xef\xbc\xa1\xef\xbc\x91", hash));
}

TEST(BCrypt, NewHashesUseTheMeasuredCostAndCheck) {
    const std::string hash = bcryptHashNew("test");
    // This must stop the test on failure, since the fixed positions read below rely on the length.
    ASSERT_EQ(hash.size(), 60u);
    EXPECT_EQ(hash.substr(0, 4), "$2a$");
    // The cost depends on how fast the machine is, so only the floor of 11 can be asserted.
    EXPECT_GE(std::stoi(hash.substr(4, 2)), 11);
    EXPECT_EQ(hash[6], '$');
    EXPECT_TRUE(bcryptCheck("test", hash));
    EXPECT_FALSE(bcryptCheck("tesT", hash));
}

TEST(BCrypt, FixedSaltGivesTheSameHashAndOtherSaltsDiffer) {
    const auto* salt = reinterpret_cast<const uint8_t*>("0123456789abcdef");
    const std::string a = bcryptHashWithSalt("pw", 4, salt);
    EXPECT_EQ(a, bcryptHashWithSalt("pw", 4, salt));
    EXPECT_EQ(a.substr(0, 7), "$2a$04$");
    // The salts differ in the last of their 16 bytes alone, so the whole salt must take part.
    EXPECT_NE(a, bcryptHashWithSalt("pw", 4, reinterpret_cast<const uint8_t*>("0123456789abcdeF")));
    // Hashing refuses a cost below 4 by raising, as checking does.
    EXPECT_THROW(bcryptHashWithSalt("pw", 3, salt), CryptoError);
}

}  // namespace
}  // namespace kw::functions::crypto
