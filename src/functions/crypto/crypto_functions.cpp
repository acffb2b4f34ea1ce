// The function table of the crypto module: name, checks, parameter-error text,
// failure style and handler of each of its 17 functions.
#include "kw/functions/crypto/crypto_functions.hpp"

#include "functions/crypto/function_handlers.hpp"
#include "kw/functions/support/results.hpp"
#include "kw/values/function_info.hpp"

namespace kw::functions {
namespace {

using namespace kw::functions::crypto;

// True when arguments 0 to n-1 are all text, and also true when n is 0. It does not compare n with
// the number of arguments passed, so the shape checks below test the count first.
bool textsUpTo(const Call& args, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        if (!args.is(i, kText)) return false;
    }
    return true;
}

// DES: (text, text) or (text, text, boolean).
bool desShape(const Call& args) {
    const int64_t n = args.count();
    // The && order matters: the count is settled before an argument is looked at, and argument 2
    // is examined only when there are three. So (text, text, text) fails on the last test, while
    // (text, text) passes without reaching it.
    return (n == 2 || n == 3) && textsUpTo(args, 2) && (n == 2 || args.is(2, kBoolean));
}

// BlowFish: (text, text [, boolean [, text [, text]]]).
bool blowFishShape(const Call& args) {
    const int64_t n = args.count();
    // Two texts are the minimum, and this line also bounds the count, so the tests below need to
    // ask only whether each optional argument is present.
    if (n < 2 || n > 5 || !textsUpTo(args, 2)) return false;
    if (n >= 3 && !args.is(2, kBoolean)) return false;
    // Optional arguments are positional: a mode can be given only after the boolean, and a format
    // only after the mode. The words themselves are not checked here; the handler falls back to
    // ECB and hex for ones it does not know.
    return (n < 4 || args.is(3, kText)) && (n < 5 || args.is(4, kText));
}

// Hash: two or three texts; Hmac: three or four.
bool hashShape(const Call& args) { return (args.count() == 2 || args.count() == 3) && textsUpTo(args, args.count()); }
// Both shapes check only count and type. An unknown algorithm name passes and is later taken as
// MD5 by digestByName. The extra text that Hmac needs compared with Hash is the key, in second
// place.
bool hmacShape(const Call& args) { return (args.count() == 3 || args.count() == 4) && textsUpTo(args, args.count()); }

// BASE64: a text, or a text and a boolean.
bool base64Shape(const Call& args) {
    const int64_t n = args.count();
    // The boolean chooses the direction, and the handler encodes when it is absent, so a single
    // text is a complete call.
    return (n == 1 || n == 2) && args.is(0, kText) && (n == 1 || args.is(1, kBoolean));
}

// The preset of the Base64ToFile row, which is the one row here that names a preset.
void presetErrorText(TKwValue& result) { result.Set(Value::Text(u"error")); }

// One row per function. Rows with a fixed argument count use `arity` and `checks`; those with
// optional arguments name a shape function in `check`, because the permitted types depend on the
// count. The handlers read their arguments by position and rely on these checks, so changing a
// row's shape means changing its handler too. `label` is set where the name in error texts is
// spelt differently from the function name, as with Hmac and HMAC. Designated initializers must
// follow the field order of FunctionSpec, so a new field cannot go just anywhere in a row.
constexpr FunctionSpec kTable[] = {
    {.name = u"AES",
     .arity = exactly(5),
     .checks = {kText, kText, kBoolean, kInteger, kBoolean},
     .signature = u"aes(content,key,ECB_CBC true|false,KeyBit 128|192|256,Encrypt true|false)",
     .example = u"aes('123456','key',true,128,true)",
     .failure = FailureStyle::Wrapped,
     .handler = FnAESExecute},
    {.name = u"DES",
     .check = desShape,
     .signature = u"des(content,key[,true|false])",
     .example = u"des('123456','key')",
     .failure = FailureStyle::Wrapped,
     .handler = FnDESExecute},
    {.name = u"BlowFish",
     .check = blowFishShape,
     .message = u"ES:BlowFish:Parameter error! format:blowfish(content,key[,encode[,mode[,format]]]); "
                u"params:Text,Text[,Boolean(True/False)[,Text(ECB/CBC)[,Text(Hex/Base64)]]] "
                u"example:blowfish('123456','key',true,'ecb','hex');",
     .failure = FailureStyle::Wrapped,
     .handler = FnBlowFishExecute},
    {.name = u"BASE64",
     .label = u"Base64",
     .check = base64Shape,
     .signature = u"base64(content[,encoding true|false])",
     .example = u"base64('123456',true)",
     .failure = FailureStyle::Wrapped,
     .handler = FnBase64Execute},
    {.name = u"Base64ToFile",
     .arity = exactly(2),
     .checks = {kText, kText},
     .message = u"ES:Base64ToFile:Parameter error! format:base64tofile(base64,filename);",
     .failure = FailureStyle::Wrapped,
     .handler = FnBase64ToFileExecute,
     .preset = presetErrorText},
    {.name = u"MD5", .style = ArgStyle::WholeText, .failure = FailureStyle::Wrapped, .handler = FnMD5Execute},
    {.name = u"FileMD5", .style = ArgStyle::WholeText, .failure = FailureStyle::Wrapped, .handler = FnFileMD5Execute},
    {.name = u"FileSHA1", .style = ArgStyle::WholeText, .failure = FailureStyle::Wrapped, .handler = FnFileSHA1Execute},
    {.name = u"Hmac",
     .label = u"HMAC",
     .check = hmacShape,
     .message = u"ES:HMAC:Parameter error! format:hmac(content,key,algorithm[,format]); "
                u"params:Text,Text,Text(SHA224/SHA256/SHA384/SHA512/SHA512_224/SHA512_256/SHA1/MD5)[,Text(Hex/Base64)] "
                u"example:hmac('123456','key','md5','hex');",
     .failure = FailureStyle::Wrapped,
     .handler = FnHmacExecute},
    {.name = u"Hash",
     .label = u"HASH",
     .check = hashShape,
     .message = u"ES:HASH:Parameter error! format:hash(content,algorithm[,format]); "
                u"params:Text,Text(SHA224/SHA256/SHA384/SHA512/SHA512_224/SHA512_256/SHA1/MD5)[,Text(Hex/Base64)] "
                u"example:hash('123456','md5','hex');",
     .failure = FailureStyle::Wrapped,
     .handler = FnHashExecute},
    {.name = u"BCrypt",
     .arity = exactly(1),
     .checks = {kText},
     .signature = u"bcrypt(value)",
     .example = u"bcrypt('test')",
     .handler = FnBCryptExecute},
    {.name = u"BCryptCheck",
     .arity = exactly(2),
     .checks = {kText, kText},
     .signature = u"BCryptCheck(text,password)",
     .example = u"bcryptCheck('admin','$2a$11$Lr8dWq2Ne5Tb0Yk7Hs3JmeVc1Xg6Pf4Zu.Ao/Ei8Rt2Qw5Sy7Dn3K')",
     .handler = FnBCryptCheckExecute},
    {.name = u"WxDecryptMsg",
     .arity = exactly(7),
     .checks = {kText, kText, kText, kText, kText, kText, kText},
     .message = u"ES:WxDecryptMsg:Parameter error! "
                u"format:WxDecryptMsg(sToken,sTimestamp,sNonce,sEchoStr,sMsg_signature,sCorpid,sEncodingAESKey);",
     .handler = FnWxDecryptMsgExecute},
    {.name = u"WxEncryptMsg",
     .arity = exactly(4),
     .checks = {kText, kText, kText, kText},
     .message = u"ES:WxEncryptMsg:Parameter error! format:WxEncryptMsg(sMsg,sToken,sCorpid,sEncodingAESKey);",
     .handler = FnWxEncryptMsgExecute},
    {.name = u"Jwt",
     .arity = exactly(3),
     .checks = {kText, kText, kInteger},
     .signature = u"jwt(key,expand,days)",
     .example = u"jwt('test','script',7)",
     .handler = FnJwtExecute},
    {.name = u"JwtCheck",
     .arity = exactly(2),
     .checks = {kText, kText},
     .signature = u"jwtcheck(key,token)",
     .example = u"jwtcheck('test','base64...')",
     .failure = FailureStyle::Absorbed,
     .handler = FnJwtCheckExecute,
     .fallback = presetFalse},
    // Snowflake has no parameter check: both numbers are optional and later
    // arguments are not read.
    {.name = u"Snowflake", .arity = atLeast(0), .checks = {kAnything, kAnything}, .handler = FnSnowflakeExecute},
};

}  // namespace

// Hands the whole table over at once, so a function added as a row of kTable needs no further
// registration code here.
void registerCryptoFunctions(kw::script::TKwFunctionGroup& group) { registerFunctions(group, kTable); }

// The module keeps no state of its own: it is just a name and the registration function. Buffers
// and contexts reused between calls live in thread-local variables beside the handlers and digest
// routines.
std::unique_ptr<FunctionModule> makeCryptoModule() { return statelessModule(u"TdmCrypto", registerCryptoFunctions); }

}  // namespace kw::functions
