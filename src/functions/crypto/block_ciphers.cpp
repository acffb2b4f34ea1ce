/*
 * Encrypts and decrypts byte strings with AES, DES and Blowfish through OpenSSL's EVP interface.
 * Every cipher run goes through one routine that has padding switched off, so the callers bring
 * their data to whole blocks first: by filling with zero bytes, by cutting or refusing an uneven
 * length, or by adding Blowfish's own padding. AES and DES encryption share a helper that widens
 * the ciphertext to hex inside a single buffer. Blowfish also rewrites line endings before
 * encrypting and after decrypting, and derives its CBC IV from the key.
 */
#include "functions/crypto/block_ciphers.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "functions/crypto/byte_codecs.hpp"
#include "functions/crypto/crypto_error.hpp"
#include "functions/crypto/openssl_algorithms.hpp"
#include "functions/crypto/openssl_handles.hpp"
#include "functions/crypto/random_source.hpp"
#include "functions/crypto/utf8_text.hpp"

namespace kw::functions::crypto {

// A namespace-scope const is local to its source file by default; the extern declaration in the
// header is what makes this one visible elsewhere.
const uint8_t kAesIv[16] = {0x5A, 0x3C, 0x96, 0x0F, 0xE1, 0x2D, 0x78, 0xB4,
                            0x4B, 0x87, 0xD2, 0x1E, 0x69, 0xA5, 0xF0, 0xC3};

namespace {

constexpr size_t kBlowfishMaxKeyBytes = 72;  // the key schedule uses no more
constexpr size_t kBlowfishMaxKeyChars = 56;

[[noreturn]] void throwOpenssl(const char* what) {
    const char* reason = lastOpensslError();
    throw CryptoError(std::string(what) + (*reason != '\0' ? std::string(": ") + reason : std::string()));
}

// Runs `cipher` without padding over `size` bytes (a multiple of the block size)
// from `in` to `out`, which may be the same buffer.
void cryptBlocks(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, size_t keyLength, const uint8_t* iv,
                 const uint8_t* in, size_t size, uint8_t* out) {
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throwOpenssl("Cipher context unavailable");
    const int direction = encrypt ? 1 : 0;
    // The AES and DES callers pass exactly the cipher's own key length and skip this branch.
    // Blowfish defaults to 16 bytes in OpenSSL, so its other key lengths enter it.
    if (static_cast<size_t>(EVP_CIPHER_get_key_length(cipher)) != keyLength) {
        // Variable-length keys (Blowfish): set the length before the key itself.
        if (!EVP_CipherInit_ex2(ctx.get(), cipher, nullptr, nullptr, direction, nullptr) ||
            !EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(keyLength))) {
            throwOpenssl("Cipher key setup failed");
        }
        // With a null cipher the next init keeps the cipher and length just set; naming the cipher
        // again would reset the length to its default.
        cipher = nullptr;
    }
    if (!EVP_CipherInit_ex2(ctx.get(), cipher, key, iv, direction, nullptr)) throwOpenssl("Cipher setup failed");
    // With padding on, encryption would write an extra block beyond the size bytes of out, and
    // decryption would check and strip the last block.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    constexpr size_t kChunk = size_t{1} << 30;  // EVP lengths are int
    size_t done = 0;
    while (done < size) {
        const int chunk = static_cast<int>(std::min(kChunk, size - done));
        int written = 0;
        if (!EVP_CipherUpdate(ctx.get(), out + done, &written, in + done, chunk)) throwOpenssl("Cipher failed");
        done += static_cast<size_t>(written);
        // The chunk limit of 2^30 is a multiple of 8 and 16, so whole blocks go in and as many
        // bytes come out. Fewer means that size was not a multiple of the block size.
        if (written != chunk) throwOpenssl("Cipher failed");
    }
    int tail = 0;
    if (!EVP_CipherFinal_ex(ctx.get(), out + done, &tail) || tail != 0) throwOpenssl("Cipher failed");
}

uint8_t* bytesOf(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }
const uint8_t* bytesOf(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

struct AesSetup {
    const EVP_CIPHER* cipher;
    size_t keySize;
};

AesSetup aesSetup(BlockMode mode, int64_t keyBits) {
    const bool ecb = mode == BlockMode::Ecb;
    if (keyBits == 128) return {cipherFor(ecb ? CipherId::Aes128Ecb : CipherId::Aes128Cbc), 16};
    if (keyBits == 192) return {cipherFor(ecb ? CipherId::Aes192Ecb : CipherId::Aes192Cbc), 24};
    return {cipherFor(ecb ? CipherId::Aes256Ecb : CipherId::Aes256Cbc), 32};
}

// The key bytes in a zero-filled buffer of `size` bytes (cut when longer).
std::string zeroFilledKey(std::string_view key, size_t size) {
    std::string buffer(size, '\0');
    std::memcpy(buffer.data(), key.data(), std::min(size, key.size()));
    return buffer;
}

// Encrypts `plain` filled up with zero bytes to whole blocks of `block` bytes and
// returns the ciphertext as lower-case hex. The ciphertext is produced in the upper
// half of the result and widened into hex in place, so there is one buffer only.
std::string encryptZeroFilledToHex(std::string_view plain, size_t block, const EVP_CIPHER* cipher,
                                   const std::string& key, const uint8_t* iv) {
    // Rounds up to whole blocks: with block 16, 20 bytes give 35 / 16 * 16 = 32, while 32 stays 32
    // and 0 stays 0.
    const size_t padded = (plain.size() + block - 1) / block * block;
    std::string out(padded * 2, '\0');
    // Cipher byte i lies at padded + i and its digits go to 2i and 2i+1. Since 2i+1 reaches padded
    // + i only at the last byte, no unread byte is overwritten.
    uint8_t* cipherBytes = bytesOf(out) + padded;
    // The bytes behind plain are still zero from the constructor and serve as the filling.
    std::memcpy(cipherBytes, plain.data(), plain.size());
    cryptBlocks(cipher, true, bytesOf(key), key.size(), iv, cipherBytes, padded, cipherBytes);
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < padded; ++i) {
        const uint8_t byte = cipherBytes[i];  // read before position 2i+1 may overwrite it
        out[2 * i] = kDigits[byte >> 4];
        out[2 * i + 1] = kDigits[byte & 15];
    }
    return out;
}

}  // namespace

std::string aesEncryptToHex(std::string_view plain, std::string_view key, BlockMode mode, int64_t keyBits) {
    const AesSetup setup = aesSetup(mode, keyBits);
    return encryptZeroFilledToHex(plain, 16, setup.cipher, zeroFilledKey(key, setup.keySize),
                                  mode == BlockMode::Cbc ? kAesIv : nullptr);
}

std::string aesDecryptFromHex(std::string_view hex, std::string_view key, BlockMode mode, int64_t keyBits) {
    const AesSetup setup = aesSetup(mode, keyBits);
    std::string bytes = hexDecode(hex, HexReading::OddDigitIsByte);
    // 32 hex digits give 16 bytes and pass; 33 give 17, the last digit being a byte of its own,
    // and are refused.
    if (bytes.size() % 16 != 0) throw CryptoError("Invalid buffer size for decryption");
    const std::string fullKey = zeroFilledKey(key, setup.keySize);
    cryptBlocks(setup.cipher, false, bytesOf(fullKey), fullKey.size(), mode == BlockMode::Cbc ? kAesIv : nullptr,
                bytesOf(bytes), bytes.size(), bytesOf(bytes));
    return bytes;
}

std::string aes256CbcRaw(bool encrypt, std::string_view data, const uint8_t key[32], const uint8_t iv[16]) {
    if (data.size() % 16 != 0) throw CryptoError("Invalid buffer size for decryption");
    std::string out(data);
    cryptBlocks(cipherFor(CipherId::Aes256Cbc), encrypt, key, 32, iv, bytesOf(out), out.size(), bytesOf(out));
    return out;
}

std::string desEncryptToHex(std::string_view plain, std::string_view key) {
    // desDecryptFromHex strips all trailing zero bytes, so a plaintext ending in one could not be
    // restored.
    if (!plain.empty() && plain.back() == '\0') throw CryptoError("Error: the last char is NULL char.");
    return encryptZeroFilledToHex(plain, 8, cipherFor(CipherId::DesEcb), zeroFilledKey(key, 8), nullptr);
}

std::string desDecryptFromHex(std::string_view hex, std::string_view key) {
    std::string bytes = hexDecode(hex, HexReading::PairsOnly);
    // Cuts 20 bytes to 16, for example; cryptBlocks throws on a partial block.
    bytes.resize(bytes.size() / 8 * 8);
    const std::string fullKey = zeroFilledKey(key, 8);
    cryptBlocks(cipherFor(CipherId::DesEcb), false, bytesOf(fullKey), 8, nullptr, bytesOf(bytes), bytes.size(),
                bytesOf(bytes));
    const size_t end = bytes.find_last_not_of('\0');
    // npos means the output was empty or held only zero bytes.
    bytes.resize(end == std::string::npos ? 0 : end + 1);
    return bytes;
}

std::string normaliseLineEndings(std::string_view text) {
    if (text.find_first_of("\r\n") == std::string_view::npos) return std::string(text);
    // CR LF, then LF CR, then a lone CR each become LF; every LF then becomes CR LF.
    // Done as the same sequence of passes, since "\r\n\r" and "\n\r\n" depend on it.
    auto replaceAll = [](std::string_view in, std::string_view from, std::string_view to) {
        std::string out;
        out.reserve(in.size());
        size_t at = 0;
        // The search resumes behind each match and never looks at inserted text, so replacing "\n"
        // with "\r\n" ends.
        for (size_t hit; (hit = in.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
            out.append(in, at, hit - at);
            out.append(to);
        }
        out.append(in.substr(at));
        return out;
    };
    // "\r\n\r" becomes "\n\r", then "\n": one line ending. "\n\r\n" becomes "\n\n" in the first
    // pass: two.
    std::string s = replaceAll(text, "\r\n", "\n");
    s = replaceAll(s, "\n\r", "\n");
    s = replaceAll(s, "\r", "\n");
    // No CR is left at this point, so none gets doubled.
    return replaceAll(s, "\n", "\r\n");
}

std::string blowfishIvForKey(std::string_view key) {
    std::string iv(8, '\0');
    // A 10-byte key folds bytes 8 and 9 onto positions 0 and 1. Key bytes past the 72 used for
    // encryption count here too.
    for (size_t k = 0; k < key.size(); ++k) iv[k % 8] = static_cast<char>(iv[k % 8] ^ key[k]);
    return iv;
}

namespace {

void checkBlowfishKey(std::string_view key) {
    // Counted in characters, so a permitted key can be up to 56 * 3 = 168 UTF-8 bytes;
    // blowfishBlocks cuts it to 72.
    const size_t characters = utf16Length(key);
    if (characters < 1 || characters > kBlowfishMaxKeyChars) throw CryptoError("Key must be between 1 and 56 bytes");
}

void blowfishBlocks(bool encrypt, std::string& data, std::string_view key, BlockMode mode) {
    const std::string iv = blowfishIvForKey(key);
    const size_t keyLength = std::min(key.size(), kBlowfishMaxKeyBytes);
    const bool cbc = mode == BlockMode::Cbc;
    cryptBlocks(cipherFor(cbc ? CipherId::BfCbc : CipherId::BfEcb), encrypt, bytesOf(key), keyLength,
                cbc ? bytesOf(iv) : nullptr, bytesOf(data), data.size(), bytesOf(data));
}

}  // namespace

std::string blowfishEncrypt(std::string_view plain, std::string_view key, BlockMode mode, BlowfishFormat format) {
    checkBlowfishKey(key);
    if (plain.empty()) return {};
    std::string data = normaliseLineEndings(plain);
    // Ranges from 1 to 8: 13 bytes get 3, and 16 bytes get a whole extra block, so the last byte
    // is always a pad length.
    const size_t pad = 8 - data.size() % 8;
    data.append(pad, static_cast<char>(pad));
    if (pad > 2) {
        // One pad byte other than the first and the last gets a random value 0..254.
        const size_t position = data.size() - pad + 1 + randomBelow(static_cast<uint32_t>(pad - 2));
        data[position] = static_cast<char>(randomBelow(255));
    }
    blowfishBlocks(true, data, key, mode);
    return format == BlowfishFormat::Base64 ? base64EncodeLines76(data) : hexEncode(data, HexCase::Upper);
}

std::string blowfishDecrypt(std::string_view content, std::string_view key, BlockMode mode, BlowfishFormat format) {
    checkBlowfishKey(key);
    if (content.empty()) return {};
    std::string data = format == BlowfishFormat::Base64 ? base64DecodeLenient(content)
                                                        : hexDecode(content, HexReading::PairsStopAtBad);
    // At least one whole block must survive the cut below, or data.back() would read an empty
    // string.
    if (data.size() < 8) throw CryptoError("Input not valid - too short");
    data.resize(data.size() / 8 * 8);  // a trailing partial block is not decrypted
    blowfishBlocks(false, data, key, mode);
    const auto last = static_cast<unsigned char>(data.back());
    // Only the last byte is examined, since another pad byte may be random. A value outside 1 to 8
    // counts as data and nothing is removed.
    if (last >= 1 && last <= 8) data.erase(data.size() - last);
    // Has to follow the removal of the padding, whose random byte may itself be a CR or LF.
    return normaliseLineEndings(data);
}

}  // namespace kw::functions::crypto
