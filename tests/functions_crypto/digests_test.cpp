// Digests (RFC 1321, FIPS 180-4), HMAC (RFC 4231, RFC 2202) and file digests.
#include "functions/crypto/digests.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "functions/crypto/crypto_error.hpp"
#include "test_support.hpp"

namespace kw::functions::crypto {
namespace {

using testing::fromHex;
using testing::toHex;

// Names match in any letter case, with an underscore in the truncated SHA-512 variants. A name
// that is not recognised, such as "sha-256" with its hyphen, falls back to MD5 instead of raising
// an error, so a misspelt name still gives a digest.
TEST(Digest, AlgorithmNames) {
    struct Case {
        const char* name;
        DigestId id;
    };
    const Case cases[] = {{"sha224", DigestId::Sha224},
                          {"SHA256", DigestId::Sha256},
                          {"Sha384", DigestId::Sha384},
                          {"sha512", DigestId::Sha512},
                          {"SHA512_224", DigestId::Sha512_224},
                          {"sha512_256", DigestId::Sha512_256},
                          {"sha1", DigestId::Sha1},
                          {"md5", DigestId::Md5},
                          {"md4", DigestId::Md5},
                          {"sha-256", DigestId::Md5},
                          {"", DigestId::Md5},
                          {"sha512/256", DigestId::Md5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(digestByName(c.name), c.id);
    }
}

// digestBytes returns raw bytes, which toHex turns into the lower-case form that the published
// tables use.
TEST(Digest, PublishedVectors) {
    struct Case {
        DigestId id;
        const char* input;
        const char* hex;
    };
    const Case cases[] = {
        // RFC 1321 appendix A.5
        {DigestId::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {DigestId::Md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {DigestId::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {DigestId::Md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {DigestId::Md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {DigestId::Md5, "123456", "e10adc3949ba59abbe56e057f20f883e"},
        // FIPS 180-4 examples, message "abc"
        {DigestId::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestId::Sha224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {DigestId::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestId::Sha384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {DigestId::Sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        {DigestId::Sha512_224, "abc", "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
        {DigestId::Sha512_256, "abc", "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
    };
    for (const Case& c : cases) {
        // The trace shows the expected hex because the input "abc" occurs in many rows and would
        // not tell which one failed.
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(toHex(digestBytes(c.id, c.input)), c.hex);
    }
}

// Covers three key lengths: 20 bytes, the four bytes of "Jefe", and 131 bytes, which is longer
// than a block.
TEST(Hmac, PublishedVectors) {
    const std::string key20(20, '\x0b');
    // Longer than the 64-byte block of SHA-256 and the 128-byte block of SHA-512, so HMAC must
    // hash the key before using it in both cases.
    const std::string key131(131, '\xaa');
    const char* const jefe = "what do ya want for nothing?";
    const char* const large = "Test Using Larger Than Block-Size Key - Hash Key First";
    struct Case {
        DigestId id;
        // A std::string, since the key is binary and its length counts; the messages are plain
        // text and can stay C strings.
        std::string key;
        const char* message;
        const char* hex;
    };
    const Case cases[] = {
        // RFC 4231 test cases 1, 2 and 6
        {DigestId::Sha224, key20, "Hi There", "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
        {DigestId::Sha256, key20, "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {DigestId::Sha384, key20, "Hi There",
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {DigestId::Sha512, key20, "Hi There",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
         "be9d914eeb61f1702e696c203a126854"},
        {DigestId::Sha224, "Jefe", jefe, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
        {DigestId::Sha256, "Jefe", jefe, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {DigestId::Sha384, "Jefe", jefe,
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
        {DigestId::Sha512, "Jefe", jefe,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
         "caeab1a34d4a6b4b636e070a38bce737"},
        {DigestId::Sha256, key131, large, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {DigestId::Sha512, key131, large,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
         "95e64f73f63f0aec8b915a985d786598"},
        // RFC 2202
        {DigestId::Md5, "Jefe", jefe, "750c783e6ab0b503eaa86e310a5db738"},
        {DigestId::Sha1, "Jefe", jefe, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(toHex(hmacBytes(c.id, c.key, c.message)), c.hex);
    }
}

// Four threads switch between two keys while comparing with fixed results. State left over from
// another key or another thread would give a wrong MAC in some round.
TEST(Hmac, AlternatingKeysAndThreadsKeepTheirOwnKeyState) {
    const std::string key20(20, '\x0b');
    const char* const caseOne = "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7";
    const char* const caseTwo = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
    // The captured key and expected strings are shared between the threads but only read. The
    // outcome goes to `ok`, because the calling thread looks at the results after the join.
    auto work = [&](int rounds, bool& ok) {
        ok = true;
        for (int i = 0; i < rounds; ++i) {
            // Within a round the key changes once and then stays the same for the third call; the
            // next round changes it back. Both a switch of key and a repeat of the same key are
            // therefore run 2000 times per thread.
            ok &= toHex(hmacBytes(DigestId::Sha256, key20, "Hi There")) == caseOne;
            ok &= toHex(hmacBytes(DigestId::Sha256, "Jefe", "what do ya want for nothing?")) == caseTwo;
            ok &= toHex(hmacBytes(DigestId::Sha256, "Jefe", "what do ya want for nothing?")) == caseTwo;
        }
    };
    // A plain array gives each thread a bool object of its own to write, so no lock is needed.
    bool results[4] = {};
    std::vector<std::thread> threads;
    // std::thread copies its arguments, so std::ref is needed for the lambda to write into the
    // array element itself.
    for (bool& result : results) threads.emplace_back(work, 2000, std::ref(result));
    // The results may be read only after the joins, which order the threads' writes before the
    // loop below.
    for (auto& thread : threads) thread.join();
    for (const bool result : results) EXPECT_TRUE(result);
    // A key that is a prefix of the previous one is a different key.
    EXPECT_EQ(toHex(hmacBytes(DigestId::Md5, "Jefe", "what do ya want for nothing?")),
              "750c783e6ab0b503eaa86e310a5db738");
    // "Jef" comes right after "Jefe" with the same digest and message, so a key comparison that
    // stopped at the shorter length would return the previous MAC here.
    EXPECT_NE(toHex(hmacBytes(DigestId::Md5, "Jef", "what do ya want for nothing?")),
              "750c783e6ab0b503eaa86e310a5db738");
}

// The expected values for the two truncated variants come from the openssl tool at run time
// instead of a table.
TEST(Hmac, TruncatedShaVariantsAndEmptyKeyAgreeWithTheCommandLine) {
    testing::TempDir dir;
    testing::writeFile(dir.file("m.txt"), "message");
    for (const auto& [id, name] :
         {std::pair{DigestId::Sha512_224, "sha512-224"}, std::pair{DigestId::Sha512_256, "sha512-256"}}) {
        // The -r option prints the digest first and the file name after a space, so cut keeps the
        // first field and trimmed drops the line end.
        const std::string expected = testing::trimmed(testing::run(
            std::string("openssl dgst -") + name + " -hmac key -r " + dir.file("m.txt") + " | cut -d' ' -f1"));
        EXPECT_EQ(toHex(hmacBytes(id, "key", "message")), expected);
    }
    EXPECT_EQ(toHex(hmacBytes(DigestId::Sha256, "", "")),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");  // RFC 4231-style empty case
}

// formatDigest takes raw digest bytes and a format name: "base64" in any letter case selects
// Base64, and the other names tried here fall back to lower-case hex.
TEST(Digest, FormatHexOrBase64) {
    // The MD5 of "123456" as 16 raw bytes. In Base64 that makes 24 characters, the last two of
    // them padding.
    const std::string digest = fromHex("e10adc3949ba59abbe56e057f20f883e");
    EXPECT_EQ(formatDigest(digest, "hex"), "e10adc3949ba59abbe56e057f20f883e");
    EXPECT_EQ(formatDigest(digest, "BASE64"), "4QrcOUm6Wau+VuBX8g+IPg==");
    EXPECT_EQ(formatDigest(digest, "b64"), "e10adc3949ba59abbe56e057f20f883e");
    EXPECT_EQ(formatDigest(digest, ""), "e10adc3949ba59abbe56e057f20f883e");
    const std::string b64 = formatDigest(digestBytes(DigestId::Sha512, "123456"), "base64");
    // 64 bytes make 22 groups of three, the last one padded, so 22 * 4 = 88 characters. That is
    // longer than a 76-character line, so a line-wrapping encoder would show up in the next check.
    EXPECT_EQ(b64.size(), 88u);
    EXPECT_EQ(b64.find_first_of("\r\n"), std::string::npos);
}

// The result is an optional: it holds a digest for a regular file, even an empty one, and is empty
// when there is no file to read. Callers must check it before dereferencing; the direct
// dereferences here rely on files written just above.
TEST(FileDigest, ContentsMissingAndFolders) {
    testing::TempDir dir;
    testing::writeFile(dir.file("abc.txt"), "abc");
    EXPECT_EQ(toHex(*fileDigestBytes(DigestId::Md5, dir.file("abc.txt"))), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(toHex(*fileDigestBytes(DigestId::Sha1, dir.file("abc.txt"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    testing::writeFile(dir.file("empty"), "");
    // An empty file has a digest, the MD5 of no bytes, and is not treated like a missing one.
    EXPECT_EQ(toHex(*fileDigestBytes(DigestId::Md5, dir.file("empty"))), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_FALSE(fileDigestBytes(DigestId::Md5, dir.file("missing")).has_value());
    // A path that goes on below a regular file fails in the system with a different error from a
    // missing name, but gives the same empty result.
    EXPECT_FALSE(fileDigestBytes(DigestId::Md5, dir.file("abc.txt/below")).has_value());
    // A folder exists, and on Linux can even be opened for reading, but it has no contents to
    // digest and counts as no file.
    EXPECT_FALSE(fileDigestBytes(DigestId::Md5, dir.path().string()).has_value());
}

// A file that exists but may not be read raises CryptoError, unlike a missing one, which gives an
// empty optional.
TEST(FileDigest, UnreadableFileRaisesTheSystemReason) {
    // Permission bits do not stop root from reading, so the expected error could not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    testing::TempDir dir;
    testing::writeFile(dir.file("secret"), "x");
    ::chmod(dir.file("secret").c_str(), 0);
    try {
        (void)fileDigestBytes(DigestId::Md5, dir.file("secret"));
        // Reached only when no exception was thrown; FAIL records the failure and leaves the test.
        FAIL() << "no error";
    } catch (const CryptoError& e) {
        // The message is the bare system text for EACCES, with no path or prefix, and the
        // comparison is exact.
        EXPECT_STREQ(e.what(), "Permission denied");
    }
}

// Digests a file of 2^30 bytes and checks that peak memory hardly grows, which rules out loading
// the contents as a whole.
TEST(FileDigest, OneGigabyteSparseFileInBoundedMemory) {
    testing::TempDir dir;
    const std::string path = dir.file("sparse.bin");
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Extending the file by ftruncate sets its length without writing data. The gap reads back
        // as zeros, so the test needs neither the time nor the disk space of a real gigabyte.
        ASSERT_EQ(::ftruncate(fd, int64_t{1} << 30), 0);
        ::close(fd);
    }
    // ru_maxrss is the peak of the process so far and never goes down, so the difference of two
    // readings is the growth of that peak during the call between them.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto digest = fileDigestBytes(DigestId::Md5, path);
    // Read before md5sum is started, so that the work of running the tool stays out of the
    // measured span.
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(toHex(*digest), testing::trimmed(testing::run("md5sum " + path + " | cut -d' ' -f1")));
    // The limit is 64 * 1024 KB = 64 MB, a sixteenth of the file, which leaves room for buffers
    // and allocator noise.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // kilobytes: far below the file's size
}

}  // namespace
}  // namespace kw::functions::crypto
