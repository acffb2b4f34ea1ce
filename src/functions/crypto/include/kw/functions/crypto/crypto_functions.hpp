#pragma once
// The crypto function module (TdmCrypto): AES, DES, BlowFish, BASE64, Base64ToFile,
// MD5, FileMD5, FileSHA1, Hmac, Hash, BCrypt, BCryptCheck, WxDecryptMsg,
// WxEncryptMsg, Jwt, JwtCheck and Snowflake.

namespace kw::script { class TKwFunctionGroup; }

namespace kw::functions {

// Registers the module's 17 functions into `group`, in table order. Called once at
// start, before any script runs.
void registerCryptoFunctions(kw::script::TKwFunctionGroup& group);

}  // namespace kw::functions
