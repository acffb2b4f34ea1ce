#pragma once
// The AES, DES and Blowfish operations behind the script functions of the same
// names. Inputs and outputs are byte strings: text arrives here as UTF-8 and the
// decrypted bytes go back to the caller to be read as UTF-8. Every failure throws
// CryptoError with the text a script sees after the "ES:<function>:" prefix.
#include <cstdint>
#include <string>
#include <string_view>

namespace kw::functions::crypto {

// The IV of every AES operation in CBC mode: 5A3C960FE12D78B44B87D21E69A5F0C3.
extern const uint8_t kAesIv[16];

enum class BlockMode { Ecb, Cbc };

// AES with a key of keyBits 128, 192, or any other number meaning 256. The key bytes
// are copied into a zero-filled buffer of the key size (longer keys are cut).
// Encrypting fills a last partial block with zero bytes (no block is added for whole
// blocks, empty gives empty) and returns lower-case hex. Decrypting reads the hex
// (a last single digit is a byte of its own) and returns every decrypted byte,
// the zero filling included; a byte count that is not a multiple of 16 throws
// "Invalid buffer size for decryption".
std::string aesEncryptToHex(std::string_view plain, std::string_view key, BlockMode mode, int64_t keyBits);
std::string aesDecryptFromHex(std::string_view hex, std::string_view key, BlockMode mode, int64_t keyBits);

// Raw AES-256-CBC over whole 16-byte blocks, no padding; used by the WeChat message
// scheme. Throws CryptoError when the length is not a multiple of 16.
std::string aes256CbcRaw(bool encrypt, std::string_view data, const uint8_t key[32], const uint8_t iv[16]);

// Single DES in ECB mode with the first 8 key bytes (zero-extended). Encrypting
// throws "Error: the last char is NULL char." when the plaintext ends in a zero
// byte, fills up to whole blocks with zero bytes and returns lower-case hex.
// Decrypting reads whole hex pairs, decrypts whole blocks only and removes every
// trailing zero byte.
std::string desEncryptToHex(std::string_view plain, std::string_view key);
std::string desDecryptFromHex(std::string_view hex, std::string_view key);

enum class BlowfishFormat { Hex, Base64 };

// Blowfish with the key's bytes (key 1 to 56 characters, counted in UTF-16 code
// units, else "Key must be between 1 and 56 bytes"), the IV derived from the key
// in CBC mode, CR LF line endings, and padding whose value is the pad length with
// one pad byte randomised when the pad is longer than two bytes. The output is
// upper-case hex or Base64 in 76-character lines.
std::string blowfishEncrypt(std::string_view plain, std::string_view key, BlockMode mode, BlowfishFormat format);
// Decoding stops at the first bad hex pair; fewer than 8 bytes throw "Input not
// valid - too short"; a trailing partial block is ignored.
std::string blowfishDecrypt(std::string_view content, std::string_view key, BlockMode mode, BlowfishFormat format);

// Makes every line ending CR LF (CR LF, LF CR, lone CR and lone LF all count as one
// line ending); text without CR or LF is returned unchanged.
std::string normaliseLineEndings(std::string_view text);

// The Blowfish IV for `key`: zero bytes with key byte k XOR-ed into position k mod 8.
std::string blowfishIvForKey(std::string_view key);

}  // namespace kw::functions::crypto
