// WxDecryptMsg, WxEncryptMsg, Jwt, JwtCheck and Snowflake as script functions.
#include <cstdint>

#include "functions/crypto/function_handlers.hpp"
#include "functions/crypto/jwt_token.hpp"
#include "functions/crypto/snowflake_id.hpp"
#include "functions/crypto/wx_msg_crypt.hpp"
#include "kw/host/server_state.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::crypto {

// WxDecryptMsg(sToken, sTimestamp, sNonce, sEchoStr, sMsg_signature, sCorpid, sEncodingAESKey)
void FnWxDecryptMsgExecute(Call& call) {
    std::string message;
    const int code = TWxMsgCrypt::DecryptMsg(utf8Arg(call, 0), utf8Arg(call, 1), utf8Arg(call, 2), utf8Arg(call, 3),
                                             utf8Arg(call, 4), utf8Arg(call, 5), utf8Arg(call, 6), message);
    // The script does not see the code: every failure gives an empty text, and whatever `message`
    // holds by then is dropped.
    setUtf8Text(call, code == TWxMsgCrypt::kOk ? message : std::string());
}

// WxEncryptMsg(sMsg, sToken, sCorpid, sEncodingAESKey)
void FnWxEncryptMsgExecute(Call& call) {
    std::string xml;
    const int code =
        TWxMsgCrypt::EncryptMsg(utf8Arg(call, 0), utf8Arg(call, 1), utf8Arg(call, 2), utf8Arg(call, 3), xml);
    // As in decryption, a code other than kOk reaches the script as an empty text.
    setUtf8Text(call, code == TWxMsgCrypt::kOk ? xml : std::string());
}

// Jwt(key, expand, days): the issuer is "Kwel" + caption + " " + version.
void FnJwtExecute(Call& call) {
    const auto state = kw::server::serverState();
    // Caption A and version 1.0 give the issuer "KwelA 1.0". jwtIssue expects UTF-8, hence the
    // conversion.
    const std::string issuer = kw::values::utf16ToUtf8(u"Kwel" + state->serverCaption + u" " + state->serverVer);
    // The arguments are read inside the lambda, so an error from reading them takes the same route
    // through passErrorsUnchanged as one from jwtIssue.
    passErrorsUnchanged(
        [&] { setUtf8Text(call, jwtIssue(utf8Arg(call, 0), utf8Arg(call, 1), call.integer(2), issuer)); });
}

// JwtCheck(key, token)
void FnJwtCheckExecute(Call& call) { call.setBoolean(jwtCheck(utf8Arg(call, 0), utf8Arg(call, 1))); }

namespace {
// Negates in unsigned arithmetic, because -INT64_MIN does not fit int64_t. -5 gives 5, and
// INT64_MIN gives 2^63, which the range check then refuses.
uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }
}  // namespace

// Snowflake([dataCenterId [, workerId]]): absolute values, each at most 31.
void FnSnowflakeExecute(Call& call) {
    // A missing argument counts as 0.
    const uint64_t datacenter = call.count() >= 1 ? magnitude(call.largeInt(0)) : 0;
    const uint64_t worker = call.count() >= 2 ? magnitude(call.largeInt(1)) : 0;
    // Checked on the unsigned magnitudes, so -31 passes as 31 and 32 fails; within this range the
    // casts to int64_t below are exact.
    if (datacenter > 31) call.fail(u"DatacenterID is 0..31");
    if (worker > 31) call.fail(u"WorkerID is 0..31");
    try {
        call.setLargeInt(
            TSnowflakeIdWorker::Instance().NextId(static_cast<int64_t>(datacenter), static_cast<int64_t>(worker)));
    } catch (const CryptoError& e) {
        // A CryptoError from the generator becomes a script error with the same text.
        call.fail(kw::values::utf8ToUtf16(e.what()));
    }
}

}  // namespace kw::functions::crypto
