// Hostile and oversized input through the functions: every case must end in the
// function's fixed answer for bad input (an error text, false or the empty text).
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kw/functions/crypto/crypto_functions.hpp"
#include "kw/script/registry.hpp"
#include "kw/values/array.hpp"
#include "kw/values/error.hpp"
#include "kw/values/function_info.hpp"
#include "kw/values/utf.hpp"
#include "test_support.hpp"

namespace kw::functions::crypto {
namespace {

using kw::values::Value;

// The group is built once, on first use, and every test in this file shares it through call(). The
// lambda registers the functions before the pointer is stored, so no caller sees a half-filled
// group.
kw::script::TKwFunctionGroup& group() {
    static const std::unique_ptr<kw::script::TKwFunctionGroup> g = [] {
        auto made = std::make_unique<kw::script::TKwFunctionGroup>();
        registerCryptoFunctions(*made);
        return made;
    }();
    return *g;
}

// The text a call leaves, or "ERROR: " + its message.
std::string call(std::u16string name, const std::vector<Value>& args) {
    auto record = kw::values::TKwFunctionInfo::create(std::move(name));
    // Arguments travel in one PARAMS array, in the order given, so a test row must follow the
    // function's own parameter order.
    kw::values::TKwArray* params = record->NewArray(u"PARAMS");
    for (const Value& v : args) params->Add(v);
    kw::script::TKwCommandInfo info;
    info.group = &group();
    kw::values::TKwValue result;
    // Only KwError becomes text. Any other exception type leaves call() and fails the test, so a
    // crash-like failure cannot pass for a fixed answer.
    try {
        group().Call_Execute(info, *record, result);
    } catch (const kw::values::KwError& e) {
        return std::string("ERROR: ") + e.what();
    }
    return kw::values::utf16ToUtf8(result.Get().GetText());
}

Value T(const std::string& utf8) { return Value::Text(kw::values::utf8ToUtf16(utf8)); }
Value B(bool v) { return Value::Boolean(v); }
Value I(int64_t v) { return Value::LargeInt(v); }

constexpr size_t kTenMegabytes = 10 * 1024 * 1024;
// The key has 43 characters, the same length as the malformed key in the WxEncryptMsg row below.
constexpr char kWxKey[] = "jWmYm7qr5nMoAUwZRjGtBxmz3KA1tkAj3ykkR6q2B2C";

TEST(BadInput, TenMegabyteArguments) {
    const std::string junk(kTenMegabytes, 'z');
    // 10485762 digits make 5242881 bytes, one more than a multiple of 16. All digits are valid, so
    // the size check is what must answer.
    const std::string zeros(kTenMegabytes + 2, '0');  // hex of a byte count that is no whole block
    EXPECT_EQ(call(u"AES", {T(junk), T("k"), B(true), I(128), B(false)}), "ERROR: ES:AES:Error: not a Hex String");
    EXPECT_EQ(call(u"AES", {T(zeros), T("k"), B(false), I(256), B(false)}),
              "ERROR: ES:AES:Invalid buffer size for decryption");
    EXPECT_EQ(call(u"DES", {T(junk), T("k"), B(false)}), "ERROR: ES:DES:Error: not a Hex String");
    EXPECT_EQ(call(u"BASE64", {T(std::string(kTenMegabytes, '!')), B(false)}), "");
    EXPECT_EQ(call(u"JwtCheck", {T("k"), T(junk)}), "F");
    // Here the junk is the key and the token has its three parts, so the oversized key itself gets
    // past the token's shape.
    EXPECT_EQ(call(u"JwtCheck", {T(junk), T("a.b.c")}), "F");
    EXPECT_EQ(call(u"BCryptCheck", {T("x"), T(junk)}), "F");
    EXPECT_EQ(call(u"WxDecryptMsg", {T("t"), T("1"), T("n"), T(junk), T("sig"), T("id"), T(kWxKey)}), "");
    // SHA-1 gives 20 bytes, hence 40 hex digits. Only the length is compared, because the point is
    // that huge text and a huge third argument still finish.
    EXPECT_EQ(call(u"Hash", {T(junk), T("sha1"), T(junk)}).size(), 40u);
    // A 10 MB Blowfish key is refused before any work.
    EXPECT_EQ(call(u"BlowFish", {T("x"), T(junk)}), "ERROR: ES:BlowFish:Key must be between 1 and 56 bytes");
}

TEST(BadInput, LargeDigestsAgreeWithTheCommandLine) {
    testing::TempDir dir;
    std::string content(kTenMegabytes, '\0');
    // Plain ASCII letters survive the trip from UTF-8 to UTF-16 and back unchanged, so the
    // function digests the same bytes that the command line reads from the file.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    testing::writeFile(dir.file("big"), content);
    EXPECT_EQ(call(u"MD5", {T(content)}),
              testing::trimmed(testing::run("md5sum " + dir.file("big") + " | cut -d' ' -f1")));
    EXPECT_EQ(
        call(u"Hmac", {T(content), T("key"), T("sha512")}),
        testing::trimmed(testing::run("openssl dgst -sha512 -hmac key -r " + dir.file("big") + " | cut -d' ' -f1")));
}

TEST(BadInput, BrokenCiphertextsAndTokens) {
    struct Case {
        std::u16string name;
        std::vector<Value> args;
        std::string expected;
    };
    // One block gives 32 hex digits. The row below keeps 30 of them, which is 15 bytes and no
    // whole block.
    const std::string aesBlock = call(u"AES", {T("x"), T("k"), B(true), I(128), B(true)});
    // The first 8 Base64 characters hold 6 bytes, less than one 8-byte Blowfish block, which leads
    // to the "too short" answer.
    const std::string bf = call(u"BlowFish", {T("hello world"), T("key"), B(true), T("cbc"), T("base64")});
    // "gA==" is valid Base64 for the single byte 0x80, which is not UTF-8 text, so that row fails
    // after decoding. "e30" decodes to "{}", leaving the broken PEM body as the key. The bcrypt
    // cost 99999999999 does not fit 32 bits and must give F, not an error text.
    const Case cases[] = {
        {u"AES",
         {T(aesBlock.substr(0, 30)), T("k"), B(true), I(128), B(false)},
         "ERROR: ES:AES:Invalid buffer size for decryption"},
        {u"DES", {T("0011223344"), T("k"), B(false)}, ""},  // no whole block
        {u"BlowFish",
         {T(bf.substr(0, 8)), T("key"), B(false), T("cbc"), T("base64")},
         "ERROR: ES:BlowFish:Input not valid - too short"},
        {u"BASE64", {T("\xff"), B(false)}, ""},
        {u"BASE64",
         {T("gA=="), B(false)},
         "ERROR: ES:Base64:No mapping for the Unicode character exists in the target multi-byte code page"},
        {u"JwtCheck", {T("k"), T("..")}, "F"},
        {u"JwtCheck", {T("-----BEGIN PUBLIC KEY-----\n\xff\xfe\n-----END PUBLIC KEY-----"), T("e30.e30.")}, "F"},
        {u"BCryptCheck", {T("x"), T("$2a$99999999999$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW")}, "F"},
        {u"WxDecryptMsg", {T("t"), T("1"), T("n"), T("!!!!"), T(""), T("id"), T(kWxKey)}, ""},
        {u"WxEncryptMsg", {T("m"), T("t"), T("id"), T(std::string(43, '\xe4'))}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kw::values::utf16ToUtf8(c.name));
        EXPECT_EQ(call(c.name, c.args), c.expected);
    }
}

}  // namespace
}  // namespace kw::functions::crypto
