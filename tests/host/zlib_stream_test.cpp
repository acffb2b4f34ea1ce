/*
 * Packs data with the zlib helpers and unpacks it again, in memory and through streams, for both
 * the zlib and the gzip wrapper. Sizes are chosen around kZLibPieceSize so that inputs end just
 * before, on and after a piece boundary. Damaged input must raise KwError with the exact zlib
 * message.
 */
#include "kw/host/zlib_stream.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "kw/values/error.hpp"

namespace kw::server {
namespace {

// The seed is fixed, so a failing case repeats with the same bytes. Compressible data uses only
// the letters a to d; otherwise the full byte range is used.
std::string randomBytes(size_t n, unsigned seed, bool compressible) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(compressible ? 'a' + rng() % 4 : rng());
    return s;
}

TEST(ZLib, RoundTripsEveryLevelAndWrapper) {
    const size_t sizes[] = {0, 1, 1000, kZLibPieceSize - 1, kZLibPieceSize, kZLibPieceSize * 2 + 17};
    const ZCompressionLevel levels[] = {ZCompressionLevel::None, ZCompressionLevel::Fastest, ZCompressionLevel::Default,
                                        ZCompressionLevel::Max};
    for (size_t n : sizes) {
        // Even sizes get compressible text and odd ones random bytes: 1000 is text, 1 and twice
        // the piece size plus 17 are random. Of the two neighbouring sizes at the piece boundary,
        // each kind gets one.
        std::string data = randomBytes(n, static_cast<unsigned>(n), n % 2 == 0);
        for (auto level : levels) {
            for (bool gzip : {false, true}) {
                std::string packed = zlibCompress(data, level, gzip);
                EXPECT_EQ(zlibDecompress(packed, gzip), data) << n << " " << static_cast<int>(level) << gzip;
            }
        }
    }
}

TEST(ZLib, WrapperHeaders) {
    std::string gz = zlibCompress("hello", ZCompressionLevel::Max, true);
    // A gzip stream has a 10-byte header and an 8-byte trailer, so 18 is the least possible size.
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1F);
    EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8B);
    EXPECT_EQ(static_cast<unsigned char>(gz[8]), 2);  // XFL: maximum compression
    std::string z = zlibCompress("hello", ZCompressionLevel::Default, false);
    EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x78);
    // Empty input still yields a whole stream: 10 header bytes, 2 for an empty deflate block and 8
    // for the trailer.
    EXPECT_EQ(zlibCompress("", ZCompressionLevel::Max, true).size(), 20u);
}

TEST(ZLib, StreamsAreCopiedWhole) {
    std::string data = randomBytes(3 * kZLibPieceSize + 5, 7, true);
    std::istringstream in(data);
    std::stringstream packed;
    ZLibCompressStream(in, packed, ZCompressionLevel::Fastest, true);
    std::ostringstream out;
    ZLibDecompressStream(packed, out, true);
    EXPECT_EQ(out.str(), data);
}

TEST(ZLib, InvalidDataFails) {
    std::string gz = zlibCompress("some text to protect", ZCompressionLevel::Max, true);
    std::string badCrc = gz;
    // The last 8 bytes are the CRC and then the length, 4 bytes each, so size - 5 is the last CRC
    // byte. The data still inflates and only the final check fails.
    badCrc[badCrc.size() - 5] ^= 0x55;
    std::string zl = zlibCompress("abc", ZCompressionLevel::Max, false);
    struct Case {
        std::string data;
        bool gzip;
        std::string message;
    };
    const Case cases[] = {
        {badCrc, true, "incorrect data check"},
        {"not compressed at all", true, "incorrect header check"},
        {zl, true, "incorrect header check"},  // a zlib stream where gzip is expected
        {gz.substr(0, gz.size() / 2), true, "buffer error"},
        {"", false, "buffer error"},
    };
    for (const auto& c : cases) {
        try {
            zlibDecompress(c.data, c.gzip);
            // Reached only when nothing was thrown; without it, a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const values::KwError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace kw::server
