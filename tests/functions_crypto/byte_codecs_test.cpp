// Hex and Base64 forms, RFC 4648 section 10 vectors included.
#include "functions/crypto/byte_codecs.hpp"

#include <gtest/gtest.h>

#include "functions/crypto/crypto_error.hpp"

namespace kw::functions::crypto {
namespace {

// Walks one table through both alphabets: standard encode and lenient decode on the padded form,
// then URL encode and strict decode on the same text without padding.
TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(base64Encode(plain), encoded);
        EXPECT_EQ(base64DecodeLenient(encoded), plain);
        // The URL form carries no padding, so the expected text comes from stripping the '='
        // signs: "Zg==" becomes "Zg".
        std::string url = encoded;
        while (!url.empty() && url.back() == '=') url.pop_back();
        EXPECT_EQ(base64UrlEncode(plain), url);
        std::string back;
        // ASSERT rather than EXPECT, because `back` has no meaning once decoding has failed.
        ASSERT_TRUE(base64UrlDecode(url, back));
        EXPECT_EQ(back, plain);
    }
}

TEST(Base64, LenientDecodingSkipsForeignCharacters) {
    EXPECT_EQ(base64DecodeLenient("Zm9v\r\nYmFy"), "foobar");
    // Padding in mid-text does not end the input: without the spaces, '=' and '*', what remains is
    // "Zm9vYmFy".
    EXPECT_EQ(base64DecodeLenient(" Zm 9v=Ym*Fy== "), "foobar");
    EXPECT_EQ(base64DecodeLenient("Z"), "");  // a lone character carries no byte
    EXPECT_EQ(base64DecodeLenient("!!!"), "");
}

TEST(Base64, UrlFormIsStrict) {
    std::string out;
    // '-', '_' and '8' stand for 62, 63 and 60: 18 bits, of which the first 16 are fb ff and the
    // last two are zero.
    EXPECT_TRUE(base64UrlDecode("-_8", out));
    EXPECT_EQ(out, "\xfb\xff");
    // Refused in turn: padding, the standard alphabet, a space, a lone character, and a fifth
    // character that adds 6 bits, too few for a byte.
    for (const char* bad : {"Zg==", "+/8", "a b", "Z", "Zm9vY"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64UrlDecode(bad, out));
    }
}

TEST(Base64, LinesOf76) {
    // 57 bytes fill one line of 76 characters, so 115 bytes give two full lines and a last group
    // of four.
    const std::string bytes(57 * 2 + 1, 'x');
    const std::string text = base64EncodeLines76(bytes);
    EXPECT_EQ(text.size(), 76u + 2 + 76 + 2 + 4);
    EXPECT_EQ(text.substr(76, 2), "\r\n");
    // Exactly one full line gets no break after it; CRLF separates lines and does not end them.
    EXPECT_EQ(base64EncodeLines76(std::string(57, 'x')).find('\r'), std::string::npos);
    EXPECT_EQ(base64DecodeLenient(text), bytes);
}

TEST(Hex, Forms) {
    EXPECT_EQ(hexEncode("\x01\xab\xff"), "01abff");
    EXPECT_EQ(hexEncode("\x01\xab\xff", HexCase::Upper), "01ABFF");
    EXPECT_EQ(hexDecode("01aBfF", HexReading::PairsOnly), "\x01\xab\xff");
    // With OddDigitIsByte the leftover 'a' becomes 0a; with PairsOnly, on the next line, it is
    // dropped.
    EXPECT_EQ(hexDecode("01a", HexReading::OddDigitIsByte), std::string("\x01\x0a", 2));
    EXPECT_EQ(hexDecode("01a", HexReading::PairsOnly), "\x01");
    // The bad pair and the good one after it both come out as zero, yet the length stays at three.
    // The explicit size keeps those zero bytes in the expected string.
    EXPECT_EQ(hexDecode("01zz02", HexReading::PairsStopAtBad), std::string("\x01\0\0", 3));
    EXPECT_THROW(hexDecode("0x", HexReading::PairsOnly), CryptoError);
}

}  // namespace
}  // namespace kw::functions::crypto
