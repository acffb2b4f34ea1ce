// AES, DES and BlowFish as script functions.
#include "functions/crypto/block_ciphers.hpp"
#include "functions/crypto/digests.hpp"
#include "functions/crypto/function_handlers.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::crypto {

// AES(content, key, ecb, keyBits, encrypt)
void FnAESExecute(Call& call) {
    // The third argument picks the mode: true is ECB, false is CBC.
    const BlockMode mode = call.boolean(2) ? BlockMode::Ecb : BlockMode::Cbc;
    const int64_t keyBits = call.integer(3);
    const std::string content = utf8Arg(call, 0);
    const std::string key = utf8Arg(call, 1);
    if (call.boolean(4)) {
        setAsciiText(call, aesEncryptToHex(content, key, mode, keyBits));
    } else {
        // Decrypted bytes may hold non-ASCII text, so they are set as UTF-8, while the hex from
        // encryption is plain ASCII.
        setUtf8Text(call, aesDecryptFromHex(content, key, mode, keyBits));
    }
}

// DES(content, key [, encrypt])
void FnDESExecute(Call& call) {
    // Without a third argument the call encrypts. The count is tested first, so a missing argument
    // is not read.
    const bool encrypt = call.count() < 3 || call.boolean(2);
    const std::string content = utf8Arg(call, 0);
    const std::string key = utf8Arg(call, 1);
    if (encrypt) return setAsciiText(call, desEncryptToHex(content, key));
    setUtf8Text(call, desDecryptFromHex(content, key));
}

// BlowFish(content, key [, encode [, mode [, format]]])
void FnBlowFishExecute(Call& call) {
    const bool encrypt = call.count() < 3 || call.boolean(2);
    // Anything but "cbc" in any letter case, including a missing or misspelt mode, selects ECB
    // instead of raising an error.
    const BlockMode mode =
        call.count() >= 4 && kw::values::asciiIEquals(call.text(3), u"cbc") ? BlockMode::Cbc : BlockMode::Ecb;
    // Likewise, only "base64" selects Base64 and other text falls back to hex. The format applies
    // to the ciphertext, which is the output when encrypting and the input when decrypting.
    const BlowfishFormat format = call.count() >= 5 && kw::values::asciiIEquals(call.text(4), u"base64")
                                      ? BlowfishFormat::Base64
                                      : BlowfishFormat::Hex;
    const std::string content = utf8Arg(call, 0);
    const std::string key = utf8Arg(call, 1);
    if (encrypt) return setAsciiText(call, blowfishEncrypt(content, key, mode, format));
    setUtf8Text(call, blowfishDecrypt(content, key, mode, format));
}

}  // namespace kw::functions::crypto
