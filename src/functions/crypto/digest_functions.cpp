// MD5, FileMD5, FileSHA1, Hash, Hmac, BASE64, BCrypt and BCryptCheck as script functions.
#include "functions/crypto/bcrypt_hash.hpp"
#include "functions/crypto/byte_codecs.hpp"
#include "functions/crypto/digests.hpp"
#include "functions/crypto/function_handlers.hpp"
#include "functions/crypto/utf8_text.hpp"
#include "kw/server/server_state.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::crypto {
namespace {

void fileDigest(Call& call, DigestId algorithm) {
  const std::u16string path = call.wholeText();
  if (path.empty()) return call.setText(u"");
  const std::u16string file = kw::server::UrlToPath(path);
  if (file.empty()) return call.setText(u"");
  const auto digest = fileDigestBytes(algorithm, kw::values::utf16ToUtf8(file));
  setUtf8Text(call, digest ? hexEncode(*digest) : std::string());
}

}  // namespace

void FnMD5Execute(Call& call) {
  setUtf8Text(call, hexEncode(digestBytes(DigestId::Md5, kw::values::utf16ToUtf8(call.wholeText()))));
}

void FnFileMD5Execute(Call& call) { fileDigest(call, DigestId::Md5); }

void FnFileSHA1Execute(Call& call) { fileDigest(call, DigestId::Sha1); }

// Hash(content, algorithm [, format])
void FnHashExecute(Call& call) {
  const DigestId algorithm = digestByName(utf8Arg(call, 1));
  const std::string format = call.count() >= 3 ? utf8Arg(call, 2) : std::string();
  setUtf8Text(call, formatDigest(digestBytes(algorithm, utf8Arg(call, 0)), format));
}

// Hmac(content, key, algorithm [, format]): the first argument is the message.
void FnHmacExecute(Call& call) {
  const DigestId algorithm = digestByName(utf8Arg(call, 2));
  const std::string format = call.count() >= 4 ? utf8Arg(call, 3) : std::string();
  setUtf8Text(call, formatDigest(hmacBytes(algorithm, utf8Arg(call, 1), utf8Arg(call, 0)), format));
}

// BASE64(content [, encode])
void FnBase64Execute(Call& call) {
  const std::string content = utf8Arg(call, 0);
  if (call.count() < 2 || call.boolean(1)) return setUtf8Text(call, base64Encode(content));
  const std::string bytes = base64DecodeLenient(content);
  if (!isValidUtf8(bytes)) throw CryptoError("No mapping for the Unicode character exists in the target multi-byte code page");
  setUtf8Text(call, bytes);
}

void FnBCryptExecute(Call& call) {
  passErrorsUnchanged([&] { setUtf8Text(call, bcryptHashNew(utf8Arg(call, 0))); });
}

// BCryptCheck(text, hash): the first argument is the plain password.
void FnBCryptCheckExecute(Call& call) {
  passErrorsUnchanged([&] { call.setBoolean(bcryptCheck(utf8Arg(call, 0), utf8Arg(call, 1))); });
}

}  // namespace kw::functions::crypto
