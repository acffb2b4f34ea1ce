#pragma once
// The crypto function module (TdmCrypto): AES, DES, BlowFish, BASE64, Base64ToFile,
// MD5, FileMD5, FileSHA1, Hmac, Hash, BCrypt, BCryptCheck, WxDecryptMsg,
// WxEncryptMsg, Jwt, JwtCheck and Snowflake.

#include <memory>

#include "kw/functions/support/function_module.hpp"

namespace kw::script {
class TKwFunctionGroup;
}

namespace kw::functions {

// Registers the module's 17 functions into `group`, in table order. Called once at
// start, before any script runs.
void registerCryptoFunctions(kw::script::TKwFunctionGroup& group);

// The module TdmCrypto: the table above. The Snowflake generator is process-wide, as
// designed (one sequence per process), so the module keeps no state of its own.
std::unique_ptr<FunctionModule> makeCryptoModule();

}  // namespace kw::functions
