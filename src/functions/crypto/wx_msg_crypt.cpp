/*
 * Opens and builds encrypted callback messages. DecryptMsg checks the key's length and the
 * signature before it decrypts, then takes the plain payload apart and compares the receiver's id
 * at its end. EncryptMsg goes the other way: it builds and pads the payload, encrypts it, signs
 * the Base64 text and wraps the result in XML. Both share the key decoding and wxSignature, keep
 * no state between calls, and turn a CryptoError from the signing and cipher steps into a result
 * code.
 */
#include "functions/crypto/wx_msg_crypt.hpp"

#include <algorithm>
#include <array>
#include <ctime>

#include <openssl/crypto.h>

#include "functions/crypto/block_ciphers.hpp"
#include "functions/crypto/byte_codecs.hpp"
#include "functions/crypto/crypto_error.hpp"
#include "functions/crypto/digests.hpp"
#include "functions/crypto/random_source.hpp"
#include "functions/crypto/utf8_text.hpp"

namespace kw::functions::crypto {
namespace {

constexpr std::string_view kRandomAlphabet = "234567acdefhijkmnprstACDEFGHJKMNPQRSUVWXYZ";
static_assert(kRandomAlphabet.size() == 42);
constexpr size_t kEncodingAesKeyChars = 43;
constexpr size_t kPrefixBytes = 16;
constexpr size_t kBlockPad = 32;

// The 32-byte AES key of an EncodingAESKey; false when it does not decode to 32 bytes.
bool decodeAesKey(std::string_view encodingAesKey, std::array<uint8_t, 32>& key) {
    // 43 characters plus "=" make 44, or 11 groups of four; 11 * 3 bytes less one for the "="
    // gives the 32 bytes wanted.
    const std::string bytes = base64DecodeLenient(std::string(encodingAesKey) + "=");
    if (bytes.size() != key.size()) return false;
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return true;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string wxSignature(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
    std::array<std::string_view, 4> parts = {a, b, c, d};
    // Sorting makes the argument order irrelevant: DecryptMsg and EncryptMsg pass the encrypted
    // text in different positions and still compute the same signature for the same four texts.
    std::sort(parts.begin(), parts.end(),
              [](std::string_view x, std::string_view y) { return compareUtf16Order(x, y) < 0; });
    std::string joined;
    joined.reserve(a.size() + b.size() + c.size() + d.size());
    for (const std::string_view part : parts) joined.append(part);
    return hexEncode(digestBytes(DigestId::Sha1, joined));
}

std::string wxRandomCode(size_t length) {
    std::string code(length, '\0');
    for (char& c : code) c = kRandomAlphabet[randomBelow(static_cast<uint32_t>(kRandomAlphabet.size()))];
    return code;
}

int64_t wxReplyTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<int64_t>(now) + local.tm_gmtoff - 28800;
}

int TWxMsgCrypt::DecryptMsg(std::string_view token, std::string_view timestamp, std::string_view nonce,
                            std::string_view encrypted, std::string_view signature, std::string_view receiverId,
                            std::string_view encodingAesKey, std::string& message) {
    // Cleared first, so a caller that gets an error code finds an empty message and not an earlier
    // one.
    message.clear();
    if (utf16Length(encodingAesKey) != kEncodingAesKeyChars) return kIllegalAesKey;
    try {
        if (!constantTimeEqual(wxSignature(token, timestamp, nonce, encrypted), signature)) {
            return kValidateSignatureError;
        }
    } catch (const CryptoError&) {
        return kComputeSignatureError;
    }
    std::array<uint8_t, 32> key{};
    if (!decodeAesKey(encodingAesKey, key)) return kDecodeBase64Error;

    std::string plain;
    try {
        plain = aes256CbcRaw(false, base64DecodeLenient(encrypted), key.data(), key.data());
    } catch (const CryptoError&) {
        return kDecryptAesError;
    }
    if (!plain.empty()) {
        // The last byte gives the pad length p: 12 removes the last 12 bytes if the byte 12 places
        // from the end is 12 too. When the test fails nothing is removed, and the extra bytes
        // count as part of the receiver's id below.
        const auto pad = static_cast<unsigned char>(plain.back());
        if (pad > 0 && pad < plain.size() && static_cast<unsigned char>(plain[plain.size() - pad]) == pad) {
            plain.erase(plain.size() - pad);
        }
    }
    // The four length bytes at offset 16 must exist before they are read.
    if (plain.size() < kPrefixBytes + 4) return kDecryptAesError;
    const auto* length = reinterpret_cast<const unsigned char*>(plain.data() + kPrefixBytes);
    // Big-endian, so 00 00 01 02 is 258. The 64-bit type keeps the sum with messageStart from
    // wrapping even for the largest length, FF FF FF FF.
    const uint64_t messageBytes =
        (uint64_t{length[0]} << 24) | (uint64_t{length[1]} << 16) | (uint64_t{length[2]} << 8) | uint64_t{length[3]};
    const size_t messageStart = kPrefixBytes + 4;
    if (messageStart + messageBytes > plain.size()) return kDecryptAesError;
    const std::string_view text = std::string_view(plain).substr(messageStart, messageBytes);
    // The receiver's id has no length of its own: it is whatever follows the message, and may be
    // empty.
    const std::string_view receiver = std::string_view(plain).substr(messageStart + messageBytes);
    if (!isValidUtf8(text) || !isValidUtf8(receiver)) return kDecryptAesError;
    if (receiver != receiverId) return kValidateCorpidError;
    message.assign(text);
    return kOk;
}

int TWxMsgCrypt::EncryptMsg(std::string_view message, std::string_view token, std::string_view receiverId,
                            std::string_view encodingAesKey, std::string& replyXml) {
    replyXml.clear();
    if (utf16Length(encodingAesKey) != kEncodingAesKeyChars) return kIllegalAesKey;
    std::string encrypted;
    try {
        std::array<uint8_t, 32> key{};
        // A key that does not decode is reported as an encryption error here, whereas DecryptMsg
        // has a separate code for it.
        if (!decodeAesKey(encodingAesKey, key)) return kEncryptAesError;
        std::string payload = wxRandomCode(kPrefixBytes);
        // Counts UTF-8 bytes, not characters, as DecryptMsg cuts the message out by bytes.
        const auto length = static_cast<uint32_t>(message.size());
        payload += static_cast<char>(length >> 24);
        payload += static_cast<char>(length >> 16);
        payload += static_cast<char>(length >> 8);
        payload += static_cast<char>(length);
        payload.append(message).append(receiverId);
        // Between 1 and 32: a payload of 50 bytes gets 14 bytes of value 14, one of 64 gets a full
        // 32. The result is a multiple of 32 and so a whole number of 16-byte AES blocks.
        const size_t pad = kBlockPad - payload.size() % kBlockPad;
        payload.append(pad, static_cast<char>(pad));
        encrypted = base64Encode(aes256CbcRaw(true, payload, key.data(), key.data()));
    } catch (const CryptoError&) {
        return kEncryptAesError;
    }
    const std::string timestamp = std::to_string(wxReplyTimestamp());
    const std::string nonce = wxRandomCode(10);
    std::string signature;
    try {
        signature = wxSignature(token, encrypted, timestamp, nonce);
    } catch (const CryptoError&) {
        return kComputeSignatureError;
    }
    replyXml.reserve(encrypted.size() + 200);
    // No escaping is needed: Base64, hexadecimal, decimal digits and the random-code alphabet
    // contain no "]", so no value can end its CDATA section early.
    replyXml.append("<xml><Encrypt><![CDATA[").append(encrypted).append("]]></Encrypt>");
    replyXml.append("<MsgSignature><![CDATA[").append(signature).append("]]></MsgSignature>");
    replyXml.append("<TimeStamp><![CDATA[").append(timestamp).append("]]></TimeStamp>");
    replyXml.append("<Nonce><![CDATA[").append(nonce).append("]]></Nonce></xml>");
    return kOk;
}

}  // namespace kw::functions::crypto
