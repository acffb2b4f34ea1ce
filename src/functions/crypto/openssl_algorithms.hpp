#pragma once
// The OpenSSL algorithms the crypto module uses, fetched once per process.
//
// Single DES and Blowfish live in OpenSSL 3's legacy provider. Loading any provider
// explicitly switches off the implicit default one, so the first use loads both the
// default and the legacy provider; they stay loaded until the process ends.
#include <openssl/evp.h>

namespace kw::functions::crypto {

enum class CipherId { Aes128Ecb, Aes192Ecb, Aes256Ecb, Aes128Cbc, Aes192Cbc, Aes256Cbc, DesEcb, BfEcb, BfCbc };
enum class DigestId { Md5, Sha1, Sha224, Sha256, Sha384, Sha512, Sha512_224, Sha512_256 };

// The cipher for `id`. Throws CryptoError with OpenSSL's reason when the provider
// that implements it cannot be loaded.
const EVP_CIPHER* cipherFor(CipherId id);

// The digest for `id`; throws CryptoError when it is unavailable.
const EVP_MD* digestFor(DigestId id);

// Loads the default and legacy providers once; later calls do nothing.
void ensureProvidersLoaded();

// OpenSSL's most recent error text for this thread (empty when none), clearing it.
const char* lastOpensslError();

}  // namespace kw::functions::crypto
