// Cost of one call of Hash, Hmac, MD5 and AES: the primitive alone, and the whole
// function (argument checks, text conversions, result) as the group runs it.
#include <benchmark/benchmark.h>

#include <string>

#include "functions/crypto/block_ciphers.hpp"
#include "functions/crypto/digests.hpp"
#include "kw/functions/crypto/crypto_functions.hpp"
#include "kw/script/registry.hpp"
#include "kw/values/array.hpp"
#include "kw/values/function_info.hpp"

namespace {

using kw::values::Value;
namespace crypto = kw::functions::crypto;

// Function-local statics give every function benchmark the same group, built on the first call and
// kept until the process ends.
kw::script::TKwFunctionGroup& group() {
    static kw::script::TKwFunctionGroup g;
    // The comma expression turns registration into the initializer of a static, so it runs once,
    // after g is constructed, however often group() is called.
    static const bool registered = (kw::functions::registerCryptoFunctions(g), true);
    (void)registered;
    return g;
}

// 64 ASCII digits, the same length as the 64-byte data of the hash primitives, so both kinds of
// figures cover equal input; BM_MD5Function takes only the first 32.
const std::u16string kHex64 = u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

void callFunction(benchmark::State& state, const std::u16string& name, std::initializer_list<Value> args) {
    kw::script::TKwCommandInfo info;
    // Calling group() before the loop keeps the one-time registration out of the measured time.
    info.group = &group();
    for (auto _ : state) {
        // A fresh call object and PARAMS array are built in each iteration, so their cost is part
        // of every figure from this helper.
        auto call = kw::values::TKwFunctionInfo::create(name);
        kw::values::TKwArray* params = call->NewArray(u"PARAMS");
        for (const Value& v : args) params->Add(v);
        kw::values::TKwValue result;
        group().Call_Execute(info, *call, result);
        benchmark::DoNotOptimize(result);
    }
}

void BM_HashFunction(benchmark::State& s) { callFunction(s, u"Hash", {Value::Text(kHex64), Value::Text(u"sha256")}); }
void BM_HmacFunction(benchmark::State& s) {
    callFunction(s, u"Hmac", {Value::Text(kHex64), Value::Text(u"key"), Value::Text(u"sha256")});
}
void BM_MD5Function(benchmark::State& s) { callFunction(s, u"MD5", {Value::Text(kHex64.substr(0, 32))}); }
void BM_AESFunction(benchmark::State& s) {
    callFunction(s, u"AES",
                 {Value::Text(u"block12345"), Value::Text(u"key"), Value::Boolean(true), Value::LargeInt(128),
                  Value::Boolean(true)});
}
// With no arguments PARAMS stays empty, so this shows roughly what building and dispatching a call
// costs; compare the other function figures against it.
void BM_NoFunctionWork(benchmark::State& s) { callFunction(s, u"MD5", {}); }

void BM_Sha256Primitive(benchmark::State& s) {
    const std::string data(64, 'a');
    // A SHA-256 digest fills 32 of these 64 bytes.
    unsigned char out[64];
    for (auto _ : s) benchmark::DoNotOptimize(crypto::digestInto(crypto::DigestId::Sha256, data, out));
}
void BM_HmacSha256Primitive(benchmark::State& s) {
    const std::string data(64, 'a');
    unsigned char out[64];
    for (auto _ : s) benchmark::DoNotOptimize(crypto::hmacInto(crypto::DigestId::Sha256, "key", data, out));
}
void BM_AesPrimitive(benchmark::State& s) {
    // Text, key and 128 match BM_AESFunction, which leaves the wrapper as the main difference
    // between the two.
    for (auto _ : s)
        benchmark::DoNotOptimize(crypto::aesEncryptToHex("block12345", "key", crypto::BlockMode::Ecb, 128));
}

BENCHMARK(BM_NoFunctionWork);
BENCHMARK(BM_HashFunction);
BENCHMARK(BM_HmacFunction);
BENCHMARK(BM_MD5Function);
BENCHMARK(BM_AESFunction);
BENCHMARK(BM_Sha256Primitive);
BENCHMARK(BM_HmacSha256Primitive);
BENCHMARK(BM_AesPrimitive);

}  // namespace
