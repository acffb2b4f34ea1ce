// The WeChat callback scheme: a published URL-verification example, round trips,
// and replies taken apart by an independent implementation (the openssl command line).
#include "functions/crypto/wx_msg_crypt.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <regex>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace kw::functions::crypto {
namespace {

// The example of the scheme's documentation.
constexpr char kToken[] = "QDG6eK";
// Eighteen characters long; the size calculations in the tests below count on it.
constexpr char kCorpId[] = "wx5823bf96d3bd56c7";
// 43 Base64 characters. With one '=' added they decode to the 32 bytes of an AES-256 key, and the
// first 16 of those bytes also serve as the IV.
constexpr char kKey[] = "jWmYm7qr5nMoAUwZRjGtBxmz3KA1tkAj3ykkR6q2B2C";

// The members stand in the order of the XML elements, which parseReply relies on when it fills
// them by position.
struct Reply {
    std::string encrypt, signature, timestamp, nonce;
};

Reply parseReply(const std::string& xml) {
    // The pattern must match the whole text, so it also fixes the order of the elements, the 40
    // lower-case hex digits of the signature and the 10 characters of the nonce. It is static
    // because compiling a regex is costly.
    static const std::regex shape(
        R"(<xml><Encrypt><!\[CDATA\[([A-Za-z0-9+/=]+)\]\]></Encrypt><MsgSignature><!\[CDATA\[([0-9a-f]{40})\]\]></MsgSignature>)"
        R"(<TimeStamp><!\[CDATA\[(-?[0-9]+)\]\]></TimeStamp><Nonce><!\[CDATA\[([0-9A-Za-z]{10})\]\]></Nonce></xml>)");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(xml, m, shape)) << xml;
    // After a failed match there are no groups to read. An empty Reply is returned and the test
    // goes on, already marked as failed.
    if (m.empty()) return {};
    return {m[1], m[2], m[3], m[4]};
}

// SHA-1 of the sorted, joined texts, by the command line.
std::string independentSignature(std::array<std::string, 4> parts) {
    // std::string compares by byte value, so the order does not depend on a locale.
    std::sort(parts.begin(), parts.end());
    testing::TempDir dir;
    // The text goes through a file, so the shell never interprets its characters. With -r openssl
    // prints the digest first, and cut keeps just that field.
    testing::writeFile(dir.file("s"), parts[0] + parts[1] + parts[2] + parts[3]);
    return testing::trimmed(testing::run("openssl dgst -sha1 -r " + dir.file("s") + " | cut -d' ' -f1"));
}

// The printf format adds the '=' that the 43-character key lacks, so that base64 accepts it. The
// result is in hex because openssl takes -K and -iv in that form.
std::string keyHex() {
    return testing::toHex(testing::trimmed(testing::run(std::string("printf '%s=' ") + kKey + " | base64 -d")));
}

// Decrypts an Encrypt text with the command line; returns the padded payload.
std::string independentDecrypt(const std::string& encrypted) {
    testing::TempDir dir;
    testing::writeFile(dir.file("e.b64"), encrypted);
    const std::string key = keyHex();
    // -nopad keeps openssl from removing or judging the padding, so the tests can inspect it
    // themselves. The first 32 hex digits of the key are the 16 bytes of the IV.
    return testing::run("base64 -d " + dir.file("e.b64") + " | openssl enc -d -aes-256-cbc -nopad -K " + key + " -iv " +
                        key.substr(0, 32));
}

// Encrypts a payload with the command line; returns the Encrypt text.
std::string independentEncrypt(const std::string& payload) {
    // The payload must already be a multiple of 16 bytes, since -nopad adds nothing; payloadFor
    // takes care of that. base64 -w0 keeps the text on a single line.
    testing::TempDir dir;
    testing::writeFile(dir.file("p"), payload);
    const std::string key = keyHex();
    return testing::trimmed(testing::run("openssl enc -e -aes-256-cbc -nopad -K " + key + " -iv " + key.substr(0, 32) +
                                         " -in " + dir.file("p") + " | base64 -w0"));
}

// Lays out 16 filler bytes, the message length, the message, the id and the padding. For "hello"
// that is 16 + 4 + 5 + 18 = 43 bytes, so 21 bytes of value 21 bring it to 64.
std::string payloadFor(const std::string& message, const std::string& id, int padOverride = -1) {
    std::string payload = "0123456789abcdef";
    const auto n = static_cast<uint32_t>(message.size());
    // The length is written highest byte first and counts bytes, not characters: 5 becomes 00 00
    // 00 05.
    payload +=
        {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
    payload += message + id;
    // Padding fills blocks of 32 bytes, not the 16 of AES, and is never zero: a payload of 64
    // bytes gets 32 more.
    const size_t pad = padOverride >= 0 ? static_cast<size_t>(padOverride) : 32 - payload.size() % 32;
    payload.append(pad, static_cast<char>(pad));
    return payload;
}

TEST(WxMsgCrypt, PublishedUrlVerification) {
    std::string message;
    EXPECT_EQ(TWxMsgCrypt::DecryptMsg(
                  kToken, "1409659589", "263014780",
                  "P9nAzCzyDtyTWESHep1vC5X9xho/qYX3Zpb4yKa9SKld1DsH3Iyt3tP3zNdtp+4RPcs8TgAE7OaBO+FZXvnaqQ==",
                  "5c45ff5e21c57e6ad56bac8758b79b1d9ac89fd3", kCorpId, kKey, message),
              TWxMsgCrypt::kOk);
    EXPECT_EQ(message, "1616140317555161061");
}

TEST(WxMsgCrypt, MessageMadeElsewhereDecrypts) {
    // The Chinese characters take several bytes each, so a length counted in characters would cut
    // the message short.
    const std::string message = "<xml><Content><![CDATA[你好]]></Content></xml>";
    const std::string encrypted = independentEncrypt(payloadFor(message, kCorpId));
    const std::string signature = independentSignature({kToken, "1700000000", "nonce1", encrypted});
    std::string out;
    EXPECT_EQ(TWxMsgCrypt::DecryptMsg(kToken, "1700000000", "nonce1", encrypted, signature, kCorpId, kKey, out),
              TWxMsgCrypt::kOk);
    EXPECT_EQ(out, message);
}

TEST(WxMsgCrypt, ReplyReadByAnIndependentImplementation) {
    const std::string message = "reply text ü";
    std::string xml;
    ASSERT_EQ(TWxMsgCrypt::EncryptMsg(message, kToken, kCorpId, kKey, xml), TWxMsgCrypt::kOk);
    const Reply reply = parseReply(xml);
    EXPECT_EQ(reply.signature, independentSignature({kToken, reply.timestamp, reply.nonce, reply.encrypt}));
    const std::string payload = independentDecrypt(reply.encrypt);
    // Rebuilds the expected size from the parts, so the decrypted payload is checked byte by byte
    // instead of being passed to DecryptMsg.
    const size_t unpadded = 16 + 4 + message.size() + std::string(kCorpId).size();
    const size_t pad = 32 - unpadded % 32;
    ASSERT_EQ(payload.size(), unpadded + pad);
    for (const char c : payload.substr(0, 16)) {
        EXPECT_NE(std::string("234567acdefhijkmnprstACDEFGHJKMNPQRSUVWXYZ").find(c), std::string::npos);
    }
    // The explicit 3 is needed because a string built from the bare literal would stop at its
    // first NUL. One byte is enough for the length, as the message is far below 256 bytes.
    EXPECT_EQ(payload.substr(16, 4), std::string("\0\0\0", 3) + static_cast<char>(message.size()));
    EXPECT_EQ(payload.substr(20, message.size()), message);
    EXPECT_EQ(payload.substr(20 + message.size(), 18), kCorpId);
    EXPECT_EQ(payload.substr(unpadded), std::string(pad, static_cast<char>(pad)));
}

TEST(WxMsgCrypt, RoundTripsIncludingAFullPaddingBlock) {
    // 16 + 4 + 26 + 18 = 64 bytes: a whole 32-byte block of padding is added.
    for (const std::string& message :
         {std::string(26, 'm'), std::string("short"), std::string(), std::string(1000, 'x')}) {
        SCOPED_TRACE(message.size());
        std::string xml;
        ASSERT_EQ(TWxMsgCrypt::EncryptMsg(message, kToken, kCorpId, kKey, xml), TWxMsgCrypt::kOk);
        const Reply reply = parseReply(xml);
        // The preset text shows that the output is replaced and not appended to, also when the
        // message is empty.
        std::string out = "junk";
        EXPECT_EQ(TWxMsgCrypt::DecryptMsg(kToken, reply.timestamp, reply.nonce, reply.encrypt, reply.signature, kCorpId,
                                          kKey, out),
                  TWxMsgCrypt::kOk);
        EXPECT_EQ(out, message);
    }
    std::string xml;
    TWxMsgCrypt::EncryptMsg(std::string(26, 'm'), kToken, kCorpId, kKey, xml);
    // The 64 bytes of content and a full block of 32 make 96.
    EXPECT_EQ(independentDecrypt(parseReply(xml).encrypt).size(), 96u);
}

// Key and IV are the same for both calls, so equal payloads would give equal ciphertext; the
// random bytes at the start of the payload make the difference.
TEST(WxMsgCrypt, RepliesDifferFromCallToCall) {
    std::string a, b;
    TWxMsgCrypt::EncryptMsg("same", kToken, kCorpId, kKey, a);
    TWxMsgCrypt::EncryptMsg("same", kToken, kCorpId, kKey, b);
    EXPECT_NE(parseReply(a).encrypt, parseReply(b).encrypt);
    EXPECT_NE(parseReply(a).nonce, parseReply(b).nonce);
}

TEST(WxMsgCrypt, ReplyTimestampIsLocalTimeMinusEightHours) {
    std::string xml;
    TWxMsgCrypt::EncryptMsg("t", kToken, kCorpId, kKey, xml);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // 28800 seconds are eight hours, so the value equals the true Unix time only where local time
    // is UTC+8. The tolerance covers the time between making the reply and reading the clock.
    const int64_t expected = static_cast<int64_t>(now) + local.tm_gmtoff - 28800;
    EXPECT_NEAR(static_cast<double>(std::stoll(parseReply(xml).timestamp)), static_cast<double>(expected), 2.0);
}

TEST(WxMsgCrypt, DecryptFailures) {
    const std::string encrypted = independentEncrypt(payloadFor("hello", kCorpId));
    const std::string signature = independentSignature({kToken, "1", "n", encrypted});
    std::string wrongSignature = signature;
    // The replacement always differs from the old character: an 'a' becomes 'b', anything else
    // becomes 'a'.
    wrongSignature[5] = wrongSignature[5] == 'a' ? 'b' : 'a';
    std::string upperSignature = signature;
    for (char& c : upperSignature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // The bytes FF FE are not valid UTF-8, so decryption itself works but the message is refused
    // as text.
    const std::string badUtf8 = independentEncrypt(payloadFor("\xff\xfe", kCorpId));
    std::string tooLong = payloadFor("hello", kCorpId);
    // Index 19 is the lowest byte of the length field, which follows the 16 filler bytes. The
    // whole payload has only 64 bytes.
    tooLong[19] = '\x7f';  // a message length of 127 bytes, more than the payload holds
    const std::string longLength = independentEncrypt(tooLong);
    struct Case {
        const char* what;
        std::string encrypted, signature, corpId, key;
        int code;
    };
    // The corp id case carries a valid signature and key, so it gets as far as comparing the id,
    // which is case-sensitive. The key of exclamation marks passes the length check and fails only
    // when decoded, hence its different code.
    const Case cases[] = {
        {"one signature character changed", encrypted, wrongSignature, kCorpId, kKey,
         TWxMsgCrypt::kValidateSignatureError},
        {"signature in upper case", encrypted, upperSignature, kCorpId, kKey, TWxMsgCrypt::kValidateSignatureError},
        {"corp id in another case", encrypted, signature, "WX5823BF96D3BD56C7", kKey,
         TWxMsgCrypt::kValidateCorpidError},
        {"key of 42", encrypted, signature, kCorpId, std::string(kKey).substr(1), TWxMsgCrypt::kIllegalAesKey},
        {"key of 44", encrypted, signature, kCorpId, std::string(kKey) + "A", TWxMsgCrypt::kIllegalAesKey},
        {"key that is no Base64", encrypted, signature, kCorpId, "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!",
         TWxMsgCrypt::kDecodeBase64Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "junk";
        EXPECT_EQ(TWxMsgCrypt::DecryptMsg(kToken, "1", "n", c.encrypted, c.signature, c.corpId, c.key, out), c.code);
        // A failed call has to clear the output, so a caller cannot mistake old text for a
        // message.
        EXPECT_EQ(out, "");
    }
    // Payload faults, each correctly signed.
    const std::string truncated = encrypted.substr(0, 20);  // 15 bytes: no whole block
    // Each text is signed again, because otherwise the signature check would reject it before the
    // payload is looked at. All four faults, the empty text included, share one code.
    for (const std::string& bad : {truncated, badUtf8, longLength, std::string()}) {
        std::string out;
        EXPECT_EQ(TWxMsgCrypt::DecryptMsg(kToken, "1", "n", bad, independentSignature({kToken, "1", "n", bad}), kCorpId,
                                          kKey, out),
                  TWxMsgCrypt::kDecryptAesError);
    }
}

TEST(WxMsgCrypt, EncryptFailures) {
    std::string xml = "junk";
    EXPECT_EQ(TWxMsgCrypt::EncryptMsg("m", kToken, kCorpId, std::string(kKey).substr(1), xml),
              TWxMsgCrypt::kIllegalAesKey);
    EXPECT_EQ(xml, "");
    // When encrypting, an undecodable key of the right length is reported as kEncryptAesError,
    // whereas DecryptMsg answers kDecodeBase64Error for such a key.
    EXPECT_EQ(TWxMsgCrypt::EncryptMsg("m", kToken, kCorpId, std::string(43, '!'), xml), TWxMsgCrypt::kEncryptAesError);
}

TEST(WxMsgCrypt, SignatureSortsUpperCaseFirst) {
    // "Encrypted..." sorts before "token": upper-case letters come before lower-case.
    EXPECT_EQ(wxSignature("token", "123", "456", "Encrypted"),
              independentSignature({"token", "123", "456", "Encrypted"}));
    // The same four texts in another argument order must give the same signature, since they are
    // sorted before joining.
    EXPECT_EQ(wxSignature("token", "123", "456", "Encrypted"), wxSignature("Encrypted", "456", "token", "123"));
    // The joined text is spelled out by hand, so this check does not depend on the sort in
    // independentSignature. printf is used because it adds no newline that would change the
    // digest.
    const std::string joined =
        testing::trimmed(testing::run("printf '%s' 123456Encryptedtoken | openssl dgst -sha1 -r | cut -d' ' -f1"));
    EXPECT_EQ(wxSignature("token", "123", "456", "Encrypted"), joined);
}

TEST(WxMsgCrypt, RandomCodesUseTheAlphabet) {
    const std::string code = wxRandomCode(2000);
    ASSERT_EQ(code.size(), 2000u);
    EXPECT_EQ(code.find_first_not_of("234567acdefhijkmnprstACDEFGHJKMNPQRSUVWXYZ"), std::string::npos);
    // '2' and 'Z' are the first and last of the 42 characters, so a random index whose range is
    // one too short would be noticed. In 2000 draws each is expected about 48 times, which makes a
    // chance miss practically impossible.
    EXPECT_NE(code.find('2'), std::string::npos);
    EXPECT_NE(code.find('Z'), std::string::npos);
}

}  // namespace
}  // namespace kw::functions::crypto
