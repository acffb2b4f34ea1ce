/*
 * Compresses and decompresses zlib or gzip data between streams in pieces of kZLibPieceSize, so
 * memory use does not grow with the input. Both directions refill an input buffer and drain the
 * output buffer until zlib leaves room in it. The string functions wrap the stream functions, and
 * failures are raised through raiseZlib.
 */
#include "kw/host/zlib_stream.hpp"

#include <zlib.h>

#include <sstream>
#include <vector>

#include "kw/values/error.hpp"

namespace kw::server {
namespace {

constexpr int kWindowBits = 15;
// Adding 16 to the window bits makes zlib write, or expect, a gzip wrapper instead of the zlib
// one.
constexpr int kGzipWindowBits = 15 + 16;

[[noreturn]] void raiseZlib(const z_stream& z, int rc) {
    std::string msg = z.msg ? z.msg : zError(rc);
    values::raiseUtf8(msg);
}

// Owns a deflate or inflate state.
class ZStream {
public:
    explicit ZStream(bool deflating) : deflating_(deflating) {}
    ~ZStream() {
        // Set only after a successful init, so a failed init is not followed by an end call.
        if (!open_) return;
        if (deflating_) deflateEnd(&z);
        else inflateEnd(&z);
    }
    ZStream(const ZStream&) = delete;
    ZStream& operator=(const ZStream&) = delete;
    void opened() { open_ = true; }
    z_stream z{};

private:
    bool deflating_;
    bool open_ = false;
};

size_t readPiece(std::istream& source, std::vector<char>& buf) {
    source.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    return static_cast<size_t>(source.gcount());
}

}  // namespace

void ZLibCompressStream(std::istream& source, std::ostream& dest, ZCompressionLevel level, bool gzip) {
    ZStream zs(true);
    int rc = deflateInit2(&zs.z, static_cast<int>(level), Z_DEFLATED, gzip ? kGzipWindowBits : kWindowBits, 8,
                          Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) raiseZlib(zs.z, rc);
    zs.opened();
    std::vector<char> in(kZLibPieceSize), out(kZLibPieceSize);
    bool finished = false;
    while (!finished) {
        size_t n = readPiece(source, in);
        // A short read marks the end of the source. When the length is an exact multiple of the
        // piece size, the next read returns 0 bytes and that empty piece carries Z_FINISH.
        int flush = (n < in.size()) ? Z_FINISH : Z_NO_FLUSH;
        zs.z.next_in = reinterpret_cast<Bytef*>(in.data());
        zs.z.avail_in = static_cast<uInt>(n);
        do {
            zs.z.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.z.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&zs.z, flush);
            // Z_BUF_ERROR is not a failure here: it comes when the previous call filled the output
            // exactly and nothing was left to do.
            if (rc == Z_STREAM_ERROR) raiseZlib(zs.z, rc);
            dest.write(out.data(), static_cast<std::streamsize>(out.size() - zs.z.avail_out));
        } while (zs.z.avail_out == 0);
        finished = (flush == Z_FINISH);
    }
}

void ZLibDecompressStream(std::istream& source, std::ostream& dest, bool gzip) {
    ZStream zs(false);
    int rc = inflateInit2(&zs.z, gzip ? kGzipWindowBits : kWindowBits);
    if (rc != Z_OK) raiseZlib(zs.z, rc);
    zs.opened();
    std::vector<char> in(kZLibPieceSize), out(kZLibPieceSize);
    rc = Z_OK;
    while (rc != Z_STREAM_END) {
        size_t n = readPiece(source, in);
        if (n == 0) {
            // Clears any message left by an earlier call, so the error text comes from
            // zError(Z_BUF_ERROR).
            zs.z.msg = nullptr;
            raiseZlib(zs.z, Z_BUF_ERROR);  // cut short
        }
        zs.z.next_in = reinterpret_cast<Bytef*>(in.data());
        zs.z.avail_in = static_cast<uInt>(n);
        do {
            zs.z.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&zs.z, Z_NO_FLUSH);
            // No dictionary is ever supplied. Z_NEED_DICT is a positive code that the error test
            // below would let through, so it is turned into a data error.
            if (rc == Z_NEED_DICT) rc = Z_DATA_ERROR;
            if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) raiseZlib(zs.z, rc);
            // Z_BUF_ERROR also arrives here; it only means that inflate needs the next piece.
            dest.write(out.data(), static_cast<std::streamsize>(out.size() - zs.z.avail_out));
        } while (zs.z.avail_out == 0 && rc != Z_STREAM_END);
    }
}

std::string zlibCompress(std::string_view data, ZCompressionLevel level, bool gzip) {
    std::istringstream in{std::string(data)};
    std::ostringstream out;
    ZLibCompressStream(in, out, level, gzip);
    return std::move(out).str();
}

std::string zlibDecompress(std::string_view data, bool gzip) {
    std::istringstream in{std::string(data)};
    std::ostringstream out;
    ZLibDecompressStream(in, out, gzip);
    return std::move(out).str();
}

}  // namespace kw::server
