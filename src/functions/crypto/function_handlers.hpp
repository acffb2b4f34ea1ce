#pragma once
// The handlers of the crypto module's script functions, one per function, and the
// small text helpers they share. Each handler runs after the argument checks of its
// table row (crypto_functions.cpp) and under that row's failure style.
#include <string>
#include <string_view>

#include "kw/functions/support/conventions.hpp"
#include "kw/values/array.hpp"

namespace kw::functions::crypto {

void FnAESExecute(Call& call);
void FnDESExecute(Call& call);
void FnBlowFishExecute(Call& call);
void FnMD5Execute(Call& call);
void FnFileMD5Execute(Call& call);
void FnFileSHA1Execute(Call& call);
void FnHashExecute(Call& call);
void FnHmacExecute(Call& call);
void FnBCryptExecute(Call& call);
void FnBCryptCheckExecute(Call& call);
void FnBase64Execute(Call& call);
void FnBase64ToFileExecute(Call& call);
void FnWxDecryptMsgExecute(Call& call);
void FnWxEncryptMsgExecute(Call& call);
void FnJwtExecute(Call& call);
void FnJwtCheckExecute(Call& call);
void FnSnowflakeExecute(Call& call);

// Argument i as UTF-8 bytes.
std::string utf8Arg(const Call& call, int64_t i);
// Argument i (or, for `wholeText`, the whole-argument text) as UTF-8 in `scratch`,
// reusing its storage; the view is valid until `scratch` changes.
std::string_view utf8ArgInto(const Call& call, int64_t i, std::string& scratch);
std::string_view wholeTextUtf8Into(const Call& call, std::string& scratch);
// Releases a scratch buffer's storage after an unusually large argument.
void trimScratch(std::string& scratch);
// Sets the result to the text of UTF-8 bytes (invalid sequences become U+FFFD).
void setUtf8Text(Call& call, std::string_view utf8);
// Sets the result to ASCII text, or to bytes as lower-case hex.
void setAsciiText(Call& call, std::string_view ascii);
void setHexText(Call& call, const unsigned char* bytes, size_t size);
// Runs `action`, turning a crypto primitive's error into a plain error with the same
// text (no "ES:" prefix), for the functions that pass their errors on unchanged.
template <class Action>
void passErrorsUnchanged(Action&& action);

}  // namespace kw::functions::crypto

#include "functions/crypto/crypto_error.hpp"
#include "kw/values/error.hpp"

template <class Action>
void kw::functions::crypto::passErrorsUnchanged(Action&& action) {
    try {
        action();
    } catch (const CryptoError& e) {
        kw::values::raiseUtf8(e.what());
    }
}
