// Known-answer tests of AES (FIPS-197, SP 800-38A), DES and Blowfish (the classic
// published vectors), plus the rules around them: key shaping, zero filling, the
// Blowfish padding, IV and line endings.
#include "functions/crypto/block_ciphers.hpp"

#include <gtest/gtest.h>

#include "functions/crypto/crypto_error.hpp"
#include "test_support.hpp"

namespace kw::functions::crypto {
namespace {

using testing::fromHex;
using testing::toHex;

// The copy in a is the result, so the output has the length of a. b must be at least as long,
// because its index is not checked.
std::string xorBytes(std::string a, std::string_view b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(a[i] ^ b[i]);
    return a;
}

// This returns the message of a CryptoError and drops whatever the action computed. Other
// exception types pass through and fail the test.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const CryptoError& e) {
        return e.what();
    }
    return "(no error)";
}

// Every text field is hex. The expected ciphertext is compared as text with the function's output,
// so it must be in lower case.
struct AesVector {
    int bits;
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS-197 appendix C.
const AesVector kFips197[] = {
    {128, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
};

// SP 800-38A F.1 (ECB) with its four-block plaintext.
constexpr char kSpPlain[] =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
const AesVector kSpEcb[] = {
    {128, "2b7e151628aed2a6abf7158809cf4f3c", kSpPlain,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", kSpPlain,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", kSpPlain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
};
// SP 800-38A F.2 (CBC, IV 000102...0f).
const AesVector kSpCbc[] = {
    {128, "2b7e151628aed2a6abf7158809cf4f3c", kSpPlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", kSpPlain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", kSpPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

TEST(Aes, Fips197EcbVectorsBothWays) {
    for (const AesVector& v : kFips197) {
        SCOPED_TRACE(v.bits);
        EXPECT_EQ(aesEncryptToHex(fromHex(v.plain), fromHex(v.key), BlockMode::Ecb, v.bits), v.cipher);
        // Encryption returns hex text but decryption returns raw bytes, so just this side needs
        // toHex before the comparison.
        EXPECT_EQ(toHex(aesDecryptFromHex(v.cipher, fromHex(v.key), BlockMode::Ecb, v.bits)), v.plain);
    }
}

TEST(Aes, Sp80038aEcbVectors) {
    for (const AesVector& v : kSpEcb) {
        SCOPED_TRACE(v.bits);
        // kSpPlain has blanks between some blocks, so its 128 digits give the 64 plaintext bytes
        // only because fromHex passes over them.
        EXPECT_EQ(aesEncryptToHex(fromHex(v.plain), fromHex(v.key), BlockMode::Ecb, v.bits), v.cipher);
    }
}

TEST(Aes, Sp80038aCbcVectorsThroughTheFixedIv) {
    // CBC encrypts P1 xor IV first; with our fixed IV, feeding P1 xor IVsp xor AesIv
    // reproduces the published chain from the first block on.
    const std::string spIv = fromHex("000102030405060708090a0b0c0d0e0f");
    // The IV is a plain byte array without a terminator, so its length is given explicitly.
    const std::string ourIv(reinterpret_cast<const char*>(kAesIv), 16);
    for (const AesVector& v : kSpCbc) {
        SCOPED_TRACE(v.bits);
        std::string plain = fromHex(v.plain);
        // Only the first block meets the IV; later blocks chain on the ciphertext before them and
        // need no change. The cipher XORs our IV in again, which cancels it and leaves P1 xor
        // IVsp, the published input.
        plain.replace(0, 16, xorBytes(xorBytes(plain.substr(0, 16), spIv), ourIv));
        EXPECT_EQ(aesEncryptToHex(plain, fromHex(v.key), BlockMode::Cbc, v.bits), v.cipher);
        // Decryption gives back the adjusted first block, not the published one, so the comparison
        // is with plain and not with v.plain.
        EXPECT_EQ(aesDecryptFromHex(v.cipher, fromHex(v.key), BlockMode::Cbc, v.bits), plain);
    }
}

TEST(Aes, FixedIvValue) {
    // The CBC test above adapts to whatever kAesIv holds and would pass with another value. This
    // line is what pins the constant, on which the reading of existing CBC ciphertexts depends.
    EXPECT_EQ(toHex(std::string(reinterpret_cast<const char*>(kAesIv), 16)), "5a3c960fe12d78b44b87d21e69a5f0c3");
}

TEST(Aes, ShortTextIsZeroFilledToOneBlockAndTheZerosComeBack) {
    // Six bytes are filled with ten zeros to 16, which gives 32 hex digits.
    const std::string hex = aesEncryptToHex("123456", "key", BlockMode::Ecb, 128);
    ASSERT_EQ(hex.size(), 32u);
    // No other character may occur, so the output has lower-case digits and no separators.
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The same as encrypting the explicitly zero-filled block with the zero-filled key.
    EXPECT_EQ(hex, aesEncryptToHex(std::string("123456") + std::string(10, '\0'),
                                   std::string("key") + std::string(13, '\0'), BlockMode::Ecb, 128));
    // The original length is not stored in the ciphertext, so decryption cannot tell filling from
    // text and returns all 16 bytes.
    EXPECT_EQ(aesDecryptFromHex(hex, "key", BlockMode::Ecb, 128), std::string("123456") + std::string(10, '\0'));
}

TEST(Aes, WholeBlocksGetNoExtraBlockAndEmptyGivesEmpty) {
    // 32 bytes are exactly two blocks and give 64 digits. A padding scheme that adds a block to
    // full input would give 96.
    EXPECT_EQ(aesEncryptToHex(std::string(32, 'x'), "k", BlockMode::Cbc, 256).size(), 64u);
    EXPECT_EQ(aesEncryptToHex("", "k", BlockMode::Cbc, 256), "");
    EXPECT_EQ(aesDecryptFromHex("", "k", BlockMode::Cbc, 256), "");
}

TEST(Aes, KeySizesAndCutting) {
    const std::string key40 = "0123456789012345678901234567890123456789";
    for (const int bits : {128, 192, 256}) {
        SCOPED_TRACE(bits);
        const size_t used = static_cast<size_t>(bits / 8);
        // The 40-character key is cut to 16, 24 or 32 bytes, so cutting it beforehand must not
        // change the result.
        EXPECT_EQ(aesEncryptToHex("text", key40, BlockMode::Ecb, bits),
                  aesEncryptToHex("text", key40.substr(0, used), BlockMode::Ecb, bits));
        // With one byte less, the last key byte becomes a zero fill. The results must differ,
        // which shows that the key is not cut any earlier.
        EXPECT_NE(aesEncryptToHex("text", key40, BlockMode::Ecb, bits),
                  aesEncryptToHex("text", key40.substr(0, used - 1), BlockMode::Ecb, bits));
    }
    // Any number other than 128 and 192 means 256 bits.
    for (const int64_t bits : {100, 0, -128, 512}) {
        // Zero and negative sizes take the 256-bit path as well; none of them raises an error.
        EXPECT_EQ(aesEncryptToHex("text", key40, BlockMode::Cbc, bits),
                  aesEncryptToHex("text", key40, BlockMode::Cbc, 256));
    }
    EXPECT_NE(aesEncryptToHex("text", key40, BlockMode::Ecb, 128), aesEncryptToHex("text", key40, BlockMode::Ecb, 256));
}

TEST(Aes, HexReadingRules) {
    const std::string hex = aesEncryptToHex("abc", "key", BlockMode::Ecb, 128);
    // Upper-case digits read the same.
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(aesDecryptFromHex(upper, "key", BlockMode::Ecb, 128), aesDecryptFromHex(hex, "key", BlockMode::Ecb, 128));
    // 31 digits: the last one is a byte of its own, so this is the block ...0d.
    const std::string odd = hex.substr(0, 31);
    // The 31st digit stands for a byte with a zero high half, so putting "0" in front of it gives
    // the same 16 bytes.
    EXPECT_EQ(aesDecryptFromHex(odd, "key", BlockMode::Ecb, 128),
              aesDecryptFromHex(hex.substr(0, 30) + "0" + hex[30], "key", BlockMode::Ecb, 128));

    struct Case {
        const char* hex;
        const char* message;
    };
    // The digit check comes before the size check: 32 good digits plus "x" would make 17 bytes,
    // yet the answer is the hex error. The two size rows hold 15 and 17 bytes, one to each side of
    // a block.
    const Case cases[] = {
        {"zz", "Error: not a Hex String"},
        {"0g112233445566778899aabbccddeeff", "Error: not a Hex String"},
        {"00112233445566778899aabbccddee", "Invalid buffer size for decryption"},
        {"00112233445566778899aabbccddeeff00", "Invalid buffer size for decryption"},
        {"00112233445566778899aabbccddeeffx", "Error: not a Hex String"},  // a bad single last digit
        {"00112233445566778899aabbccddeef", "(no error)"},                 // 31 digits make 16 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(messageOf([&] { aesDecryptFromHex(c.hex, "key", BlockMode::Ecb, 128); }), c.message);
    }
}

TEST(Aes, LargeInputRoundTrip) {
    std::string big(10 * 1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    const std::string hex = aesEncryptToHex(big, "k", BlockMode::Cbc, 256);
    // 10485765 bytes leave 5 in the last block, so 11 zeros are added, and each byte takes two
    // digits.
    ASSERT_EQ(hex.size(), (big.size() + 11) * 2);
    const std::string back = aesDecryptFromHex(hex, "k", BlockMode::Cbc, 256);
    EXPECT_EQ(back.substr(0, big.size()), big);
    EXPECT_EQ(back.substr(big.size()), std::string(11, '\0'));
}

TEST(Des, ClassicVectors) {
    struct Vector {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    // Both plaintexts end in a nonzero byte (EF and a space). That matters, because encryption
    // refuses a final zero and decryption removes trailing ones. The second vector is 24 bytes and
    // so covers three blocks.
    const Vector vectors[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85e813540f0ab405"},
        {"0123456789ABCDEF", "4E6F77206973207468652074696D6520666F7220616C6C20",  // "Now is the time for all "
         "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.cipher);
        // The DES calls take neither a mode nor a key size, unlike the AES ones; the key's bytes
        // alone vary.
        EXPECT_EQ(desEncryptToHex(fromHex(v.plain), fromHex(v.key)), v.cipher);
        EXPECT_EQ(desDecryptFromHex(v.cipher, fromHex(v.key)), fromHex(v.plain));
    }
}

TEST(Des, KeyAndZeroRules) {
    // Only the first 8 key bytes count; shorter keys are zero-extended.
    EXPECT_EQ(desEncryptToHex("secret", "12345678abc"), desEncryptToHex("secret", "12345678xyz"));
    // The length 8 is needed here, since a string built from the literal alone would end at its
    // first zero.
    EXPECT_EQ(desEncryptToHex("secret", "ab"), desEncryptToHex("secret", std::string("ab\0\0\0\0\0\0", 8)));
    // Plaintext ending in spaces keeps them; trailing zero bytes (also the text's own) go.
    EXPECT_EQ(desDecryptFromHex(desEncryptToHex("ab  ", "k"), "k"), "ab  ");
    // A zero inside the text survives; only those at the end are stripped.
    EXPECT_EQ(desDecryptFromHex(desEncryptToHex(std::string("a\0b", 3), "k"), "k"), std::string("a\0b", 3));
    EXPECT_EQ(desEncryptToHex("", "k"), "");
    EXPECT_EQ(desEncryptToHex("12345678", "k").size(), 16u);
    // Text with a final zero is refused on encryption, since decryption would strip that zero
    // along with the filling and return a shorter text.
    EXPECT_EQ(messageOf([] { desEncryptToHex(std::string("ab\0", 3), "k"); }), "Error: the last char is NULL char.");
}

TEST(Des, HexReadingRules) {
    const std::string hex = desEncryptToHex("abcdefgh", "k");
    // 17 digits are read as 8 bytes here, whereas the AES reader takes a lone last digit as a byte
    // of its own.
    EXPECT_EQ(desDecryptFromHex(hex + "a", "k"), "abcdefgh");     // a last single digit is ignored
    EXPECT_EQ(desDecryptFromHex(hex + "0011", "k"), "abcdefgh");  // a partial block is ignored
    // Too little input gives the empty text rather than the size error that AES raises.
    EXPECT_EQ(desDecryptFromHex(hex.substr(0, 14), "k"), "");     // 7 bytes: no whole block
    // The bad digits sit in a partial block that would be ignored, yet they still raise, so the
    // digits are checked over the whole input.
    EXPECT_EQ(messageOf([&] { desDecryptFromHex(hex + "zz", "k"); }), "Error: not a Hex String");
    EXPECT_EQ(messageOf([&] { desDecryptFromHex("zz" + hex, "k"); }), "Error: not a Hex String");
}

TEST(Blowfish, ClassicEcbVectorsInTheFirstBlock) {
    struct Vector {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    // None of these plaintexts contains the byte 0a or 0d, which the line-ending rule would
    // rewrite before encryption and so spoil the known answer.
    const Vector vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.cipher);
        const std::string hex = blowfishEncrypt(fromHex(v.plain), fromHex(v.key), BlockMode::Ecb, BlowfishFormat::Hex);
        ASSERT_EQ(hex.size(), 32u);  // 8 bytes always get a whole block of padding
        // The comparison is exact, so Blowfish hex is written in upper case, unlike that of AES
        // and DES.
        EXPECT_EQ(hex.substr(0, 16), v.cipher);
        EXPECT_EQ(blowfishDecrypt(hex, fromHex(v.key), BlockMode::Ecb, BlowfishFormat::Hex), fromHex(v.plain));
    }
}

TEST(Blowfish, PublishedCbcVectorThroughTheKeyDerivedIv) {
    const std::string key = fromHex("0123456789ABCDEFF0E1D2C3B4A59687");
    // The IV comes from the key and is not part of the output, so decryption rebuilds it from the
    // same key.
    const std::string iv = blowfishIvForKey(key);
    EXPECT_EQ(toHex(iv), "f1c297a43d0e5b68");  // bytes k and k+8 of the key XOR-ed
    const std::string publishedIv = fromHex("FEDCBA9876543210");
    std::string plain = fromHex("37363534333231204E6F77206973207468652074696D6520666F722000");  // 29 bytes
    // This is the same step as in the AES CBC test: the XOR with our IV cancels the one inside the
    // cipher, and the published IV takes its place. The changed bytes hold no 0a or 0d, so
    // line-ending handling leaves them alone.
    plain.replace(0, 8, xorBytes(xorBytes(plain.substr(0, 8), publishedIv), iv));
    const std::string hex = blowfishEncrypt(plain, key, BlockMode::Cbc, BlowfishFormat::Hex);
    // The last block holds the random padding, the first three are the published ones.
    ASSERT_EQ(hex.size(), 64u);
    // 29 bytes plus a pad of 3 make four blocks. The first three, 48 digits, contain no padding
    // and can be compared.
    EXPECT_EQ(hex.substr(0, 48), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D9");
    EXPECT_EQ(blowfishDecrypt(hex, key, BlockMode::Cbc, BlowfishFormat::Hex), plain);
}

TEST(Blowfish, IvFromShortAndLongKeys) {
    // A key shorter than 8 bytes leaves the rest of the IV at zero.
    EXPECT_EQ(blowfishIvForKey("k"), std::string("k\0\0\0\0\0\0\0", 8));
    const std::string iv = blowfishIvForKey("abcdefghi");
    // The ninth key byte wraps round to position 0: 'a' (61) xor 'i' (69) gives 08. The other
    // seven positions have just one key byte each and stay as they are.
    EXPECT_EQ(iv[0], static_cast<char>('a' ^ 'i'));
    EXPECT_EQ(iv.substr(1), "bcdefgh");
}

TEST(Blowfish, PaddingIsRandomOnlyInsideThePad) {
    // 13 bytes: pad of 3, the middle pad byte random. The first block never changes.
    const std::string a = blowfishEncrypt("Hello, World!", "key", BlockMode::Ecb, BlowfishFormat::Hex);
    ASSERT_EQ(a.size(), 32u);
    bool differed = false;
    // A single random byte can repeat by chance, so up to 40 attempts are made and one difference
    // is enough. Each attempt must also keep the first block and still decrypt.
    for (int i = 0; i < 40 && !differed; ++i) {
        const std::string b = blowfishEncrypt("Hello, World!", "key", BlockMode::Ecb, BlowfishFormat::Hex);
        EXPECT_EQ(a.substr(0, 16), b.substr(0, 16));
        differed = a != b;
        EXPECT_EQ(blowfishDecrypt(b, "key", BlockMode::Ecb, BlowfishFormat::Hex), "Hello, World!");
    }
    EXPECT_TRUE(differed);
    // Pads of 1 and 2 bytes have nothing to randomise.
    for (const char* plain : {"1234567", "123456"}) {
        // The first and last pad bytes both hold the pad length, so pads of 1 and 2 have no byte
        // between them and the ciphertext is repeatable.
        EXPECT_EQ(blowfishEncrypt(plain, "key", BlockMode::Cbc, BlowfishFormat::Hex),
                  blowfishEncrypt(plain, "key", BlockMode::Cbc, BlowfishFormat::Hex));
    }
}

// The openssl command line takes 16-byte Blowfish keys, so these tests use one.
constexpr char kKey16[] = "0123456789abcdef";

TEST(Blowfish, PadBytesSeenByAnIndependentDecryption) {
    testing::TempDir dir;
    const std::string hex = blowfishEncrypt("ABCDEFGHIJKLM", kKey16, BlockMode::Ecb, BlowfishFormat::Hex);
    testing::writeFile(dir.file("c.bin"), fromHex(hex));
    // Blowfish is in OpenSSL's legacy provider, which has to be loaded by name. With -nopad the
    // tool leaves the padding in place, so its bytes can be examined.
    const std::string plain = testing::run("openssl enc -d -bf-ecb -provider legacy -provider default -nopad -K " +
                                           toHex(kKey16) + " -in " + dir.file("c.bin"));
    ASSERT_EQ(plain.size(), 16u);
    EXPECT_EQ(plain.substr(0, 13), "ABCDEFGHIJKLM");
    // The pad is 03, a random byte, 03. Standard padding would have 03 in the middle too, so a
    // strict unpadder elsewhere could reject this text.
    EXPECT_EQ(plain[13], '\x03');
    EXPECT_NE(plain[14], '\xff');  // the random value lies in 0..254
    EXPECT_EQ(plain[15], '\x03');
}

TEST(Blowfish, UnpaddingLooksAtTheLastByteOnly) {
    testing::TempDir dir;
    // A ciphertext made elsewhere whose last plain byte is above 8: nothing is removed.
    testing::writeFile(dir.file("p.bin"), "ABCDEFGH");
    // -nopad requires whole blocks, which the 8 bytes are. The last one, 'H', is 0x48 and so too
    // large to be a pad length.
    const std::string cipher = testing::run("openssl enc -e -bf-ecb -provider legacy -provider default -nopad -K " +
                                            toHex(kKey16) + " -in " + dir.file("p.bin"));
    EXPECT_EQ(blowfishDecrypt(toHex(cipher), kKey16, BlockMode::Ecb, BlowfishFormat::Hex), "ABCDEFGH");
    testing::writeFile(dir.file("p2.bin"), "ABCDEF\x02\x02");
    const std::string cipher2 = testing::run("openssl enc -e -bf-ecb -provider legacy -provider default -nopad -K " +
                                             toHex(kKey16) + " -in " + dir.file("p2.bin"));
    // The last byte is 2, so two bytes are removed.
    EXPECT_EQ(blowfishDecrypt(toHex(cipher2), kKey16, BlockMode::Ecb, BlowfishFormat::Hex), "ABCDEF");
}

TEST(Blowfish, LineEndingsBecomeCrLf) {
    // Encryption rewrites the line endings before the cipher runs, so the original LF and CR forms
    // cannot be recovered from the ciphertext.
    const std::string hex = blowfishEncrypt("one\ntwo\rthree\r\nfour", "key", BlockMode::Cbc, BlowfishFormat::Hex);
    EXPECT_EQ(blowfishDecrypt(hex, "key", BlockMode::Cbc, BlowfishFormat::Hex), "one\r\ntwo\r\nthree\r\nfour");
    struct Case {
        const char* in;
        const char* out;
    };
    // The results fit joining "\r\n" first and then a remaining "\n\r" into one break. That makes
    // "\r\n\r" a single break, while "\n\r\n" gives two. Blank lines survive, as "a\n\nb" shows.
    const Case cases[] = {{"a\r\nb", "a\r\nb"}, {"a\n\rb", "a\r\nb"},   {"a\rb", "a\r\nb"}, {"a\n\nb", "a\r\n\r\nb"},
                          {"\r\n\r", "\r\n"},   {"\n\r\n", "\r\n\r\n"}, {"plain", "plain"}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normaliseLineEndings(c.in), c.out);
    }
}

TEST(Blowfish, Base64OutputInLinesOf76) {
    const std::string text(200, 'q');
    const std::string b64 = blowfishEncrypt(text, "key", BlockMode::Ecb, BlowfishFormat::Base64);
    // 208 bytes give 280 characters: three lines of 76 and one of 52.
    size_t start = 0;
    std::vector<size_t> lengths;
    // Each step records the distance to the next CR LF and moves past its two characters. What is
    // left after the loop is the last line.
    for (size_t at; (at = b64.find("\r\n", start)) != std::string::npos; start = at + 2) lengths.push_back(at - start);
    lengths.push_back(b64.size() - start);
    // A line break after the last line would add a length of 0 here, so the output must end
    // without one.
    EXPECT_EQ(lengths, (std::vector<size_t>{76, 76, 76, 52}));
    // The decoder has to skip the line breaks that the encoder inserted.
    EXPECT_EQ(blowfishDecrypt(b64, "key", BlockMode::Ecb, BlowfishFormat::Base64), text);
}

TEST(Blowfish, KeyLengthInCharacters) {
    const std::string message = "Key must be between 1 and 56 bytes";
    EXPECT_EQ(messageOf([] { blowfishEncrypt("x", "", BlockMode::Ecb, BlowfishFormat::Hex); }), message);
    EXPECT_EQ(messageOf([] { blowfishEncrypt("x", std::string(57, 'k'), BlockMode::Ecb, BlowfishFormat::Hex); }),
              message);
    // "x" is not usable hex either, so getting the key message shows that the key is checked
    // before the input is read.
    EXPECT_EQ(messageOf([] { blowfishDecrypt("x", std::string(57, 'k'), BlockMode::Ecb, BlowfishFormat::Hex); }),
              message);
    // 56 characters of three UTF-8 bytes each are fine (168 key bytes).
    std::string wide;
    // The limit counts characters, although the message speaks of bytes. One more such character,
    // 57 in all, is refused below.
    for (int i = 0; i < 56; ++i) wide += "\xe4\xb8\xad";
    const std::string hex = blowfishEncrypt("x", wide, BlockMode::Cbc, BlowfishFormat::Hex);
    EXPECT_EQ(blowfishDecrypt(hex, wide, BlockMode::Cbc, BlowfishFormat::Hex), "x");
    EXPECT_EQ(messageOf([&] { blowfishEncrypt("x", wide + "\xe4\xb8\xad", BlockMode::Ecb, BlowfishFormat::Hex); }),
              message);
}

TEST(Blowfish, DecryptEdgeInputs) {
    // Empty input returns empty and is not treated as too short.
    EXPECT_EQ(blowfishDecrypt("", "key", BlockMode::Ecb, BlowfishFormat::Hex), "");
    // Eight digits are 4 bytes, half a block.
    EXPECT_EQ(messageOf([] { blowfishDecrypt("00112233", "key", BlockMode::Ecb, BlowfishFormat::Hex); }),
              "Input not valid - too short");
    EXPECT_EQ(messageOf([] { blowfishDecrypt("zz00112233445566", "key", BlockMode::Ecb, BlowfishFormat::Hex); }),
              "(no error)");  // decoding stops at once; the 8 zero bytes still decrypt
    // The four Base64 characters decode to 3 bytes, "ABC".
    EXPECT_EQ(messageOf([] { blowfishDecrypt("QUJD", "key", BlockMode::Ecb, BlowfishFormat::Base64); }),
              "Input not valid - too short");
    const std::string hex = blowfishEncrypt("abcdefghijk", "key", BlockMode::Cbc, BlowfishFormat::Hex);
    // The 11 bytes are padded to 16, and the two extra bytes form a partial block that is ignored.
    // The padding is therefore taken from the last whole block.
    EXPECT_EQ(blowfishDecrypt(hex + "0102", "key", BlockMode::Cbc, BlowfishFormat::Hex), "abcdefghijk");
}

}  // namespace
}  // namespace kw::functions::crypto
