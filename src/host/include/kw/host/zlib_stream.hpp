// Deflate streams (RFC 1951) in the zlib (RFC 1950) or gzip (RFC 1952) wrapper,
// copied in pieces of at most 1 MiB.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace kw::server {

inline constexpr std::size_t kZLibPieceSize = 1048576;

enum class ZCompressionLevel { None = 0, Fastest = 1, Default = -1, Max = 9 };

// Compresses everything the source yields into dest. Throws KwError with zlib's
// message on failure.
void ZLibCompressStream(std::istream& source, std::ostream& dest, ZCompressionLevel level, bool gzip);
// Decompresses source into dest; data that is not valid deflate data in the chosen
// wrapper (or is cut short) throws KwError with zlib's message.
void ZLibDecompressStream(std::istream& source, std::ostream& dest, bool gzip);

// The same on byte strings.
std::string zlibCompress(std::string_view data, ZCompressionLevel level, bool gzip);
std::string zlibDecompress(std::string_view data, bool gzip);

}  // namespace kw::server
