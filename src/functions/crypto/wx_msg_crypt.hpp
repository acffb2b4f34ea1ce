#pragma once
// The encryption scheme of WeChat / WeCom server callback messages.
//
// Plain payload (before encryption, after decryption):
//
//   offset 0        16 bytes   random characters of the random-code alphabet
//   offset 16        4 bytes   L = message length in bytes, unsigned big-endian
//   offset 20        L bytes   the message, UTF-8
//   offset 20+L     rest       the receiver's id (AppId or CorpId), UTF-8
//   end           1..32 bytes  padding: p bytes of value p, p = 32 - length mod 32
//
// The padded payload is encrypted with AES-256-CBC (key: Base64 of the 43-character
// EncodingAESKey plus "="; IV: the key's first 16 bytes) and sent as one-line Base64.
// The signature is the lower-case hex SHA-1 of token, timestamp, nonce and encrypted
// text sorted by UTF-16 code unit and joined. All texts here are UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

namespace kw::functions::crypto {

class TWxMsgCrypt {
public:
    // The scheme's result codes.
    static constexpr int kOk = 0;
    static constexpr int kValidateSignatureError = -40001;
    static constexpr int kComputeSignatureError = -40003;
    static constexpr int kIllegalAesKey = -40004;
    static constexpr int kValidateCorpidError = -40005;
    static constexpr int kEncryptAesError = -40006;
    static constexpr int kDecryptAesError = -40007;
    static constexpr int kDecodeBase64Error = -40010;

    // Checks the signature of `encrypted` (the echostr of a URL verification or the
    // Encrypt element of a message) and decrypts it; on kOk `message` holds the text.
    // The signature comparison takes the same time wherever the texts differ.
    static int DecryptMsg(std::string_view token, std::string_view timestamp, std::string_view nonce,
                          std::string_view encrypted, std::string_view signature, std::string_view receiverId,
                          std::string_view encodingAesKey, std::string& message);

    // Encrypts `message` for `receiverId`, signs it with a fresh time stamp and nonce,
    // and on kOk leaves the one-line reply XML in `replyXml`.
    static int EncryptMsg(std::string_view message, std::string_view token, std::string_view receiverId,
                          std::string_view encodingAesKey, std::string& replyXml);
};

// The signature over four texts as described above.
std::string wxSignature(std::string_view a, std::string_view b, std::string_view c, std::string_view d);

// A code of `length` characters drawn uniformly from the 42-character random-code
// alphabet (digits 2-7 and letters that are easy to tell apart).
std::string wxRandomCode(size_t length);

// The reply time stamp: the local time as whole seconds since 1970 minus 28800,
// which is the Unix time on a server in UTC+8.
int64_t wxReplyTimestamp();

}  // namespace kw::functions::crypto
