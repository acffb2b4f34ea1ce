// MD5, FileMD5, FileSHA1, Hash, Hmac, BASE64, BCrypt and BCryptCheck as script functions.
#include "functions/crypto/bcrypt_hash.hpp"
#include "functions/crypto/byte_codecs.hpp"
#include "functions/crypto/digests.hpp"
#include "functions/crypto/function_handlers.hpp"
#include "functions/crypto/utf8_text.hpp"
#include "kw/host/server_state.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::crypto {
namespace {

// Shared body of the two file functions. An empty argument, a path that UrlToPath turns into
// nothing, and a path naming no regular file all give an empty text, so a script sees "no such
// file" as an empty result and not as an error. Failures while opening or reading an existing file
// still throw.
void fileDigest(Call& call, DigestId algorithm) {
    const std::u16string path = call.wholeText();
    if (path.empty()) return call.setText(u"");
    const std::u16string file = kw::server::UrlToPath(path);
    if (file.empty()) return call.setText(u"");
    const auto digest = fileDigestBytes(algorithm, kw::values::utf16ToUtf8(file));
    setUtf8Text(call, digest ? hexEncode(*digest) : std::string());
}

}  // namespace

namespace {

// Per-thread argument buffers: a handler never runs inside another on one thread.
thread_local std::string scratchA;
thread_local std::string scratchB;

// Writes a digest as hex, or as one-line Base64.
void setDigest(Call& call, const unsigned char* digest, size_t size, bool base64) {
    if (base64) {
        return setAsciiText(call, base64Encode(std::string_view(reinterpret_cast<const char*>(digest), size)));
    }
    setHexText(call, digest, size);
}

}  // namespace

void FnMD5Execute(Call& call) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    const size_t size = digestInto(DigestId::Md5, wholeTextUtf8Into(call, scratchA), digest);
    // The view passed to digestInto points into scratchA, so the buffer may be trimmed only once
    // the digest is in the local array.
    trimScratch(scratchA);
    setHexText(call, digest, size);
}

void FnFileMD5Execute(Call& call) { fileDigest(call, DigestId::Md5); }

void FnFileSHA1Execute(Call& call) { fileDigest(call, DigestId::Sha1); }

// Hash(content, algorithm [, format])
void FnHashExecute(Call& call) {
    // digestByName returns an id and keeps no view of the name, which leaves scratchB free for the
    // format on the next line.
    const DigestId algorithm = digestByName(utf8ArgInto(call, 1, scratchB));
    const bool base64 = call.count() >= 3 && equalsIgnoringAsciiCase(utf8ArgInto(call, 2, scratchB), "base64");
    unsigned char digest[EVP_MAX_MD_SIZE];
    const size_t size = digestInto(algorithm, utf8ArgInto(call, 0, scratchA), digest);
    trimScratch(scratchA);
    setDigest(call, digest, size, base64);
}

// Hmac(content, key, algorithm [, format]): the first argument is the message.
void FnHmacExecute(Call& call) {
    const DigestId algorithm = digestByName(utf8ArgInto(call, 2, scratchB));
    const bool base64 = call.count() >= 4 && equalsIgnoringAsciiCase(utf8ArgInto(call, 3, scratchB), "base64");
    unsigned char mac[EVP_MAX_MD_SIZE];
    // Key and message are both viewed during this one call, so they need separate buffers. The key
    // can reuse scratchB because the algorithm and format have already been read from it.
    const size_t size = hmacInto(algorithm, utf8ArgInto(call, 1, scratchB), utf8ArgInto(call, 0, scratchA), mac);
    trimScratch(scratchA);
    trimScratch(scratchB);
    setDigest(call, mac, size, base64);
}

// BASE64(content [, encode])
void FnBase64Execute(Call& call) {
    const std::string content = utf8Arg(call, 0);
    // One argument, or true as the second, encodes; only an explicit false decodes.
    if (call.count() < 2 || call.boolean(1)) return setUtf8Text(call, base64Encode(content));
    const std::string bytes = base64DecodeLenient(content);
    // Decoded bytes have to be valid text. "/w==" decodes to the single byte 0xFF, which is not
    // UTF-8, so it fails here instead of coming back as U+FFFD.
    if (!isValidUtf8(bytes))
        throw CryptoError("No mapping for the Unicode character exists in the target multi-byte code page");
    setUtf8Text(call, bytes);
}

void FnBCryptExecute(Call& call) {
    // The conversion and the hashing both run inside the lambda, so a CryptoError from either is
    // passed on without a prefix.
    passErrorsUnchanged([&] { setUtf8Text(call, bcryptHashNew(utf8Arg(call, 0))); });
}

// BCryptCheck(text, hash): the first argument is the plain password.
void FnBCryptCheckExecute(Call& call) {
    passErrorsUnchanged([&] { call.setBoolean(bcryptCheck(utf8Arg(call, 0), utf8Arg(call, 1))); });
}

}  // namespace kw::functions::crypto
