/*
 * Loads OpenSSL's providers and fetches the module's ciphers and digests on first use, then serves
 * them by enum value. A load or fetch that fails does not throw at once: it leaves an empty slot,
 * and the error is raised when that algorithm is asked for. One algorithm can thus be missing
 * while the others work.
 */
#include "functions/crypto/openssl_algorithms.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include <openssl/err.h>
#include <openssl/provider.h>

#include "functions/crypto/crypto_error.hpp"
#include "functions/crypto/openssl_handles.hpp"

namespace kw::functions::crypto {
namespace {

using CipherPtr = std::unique_ptr<EVP_CIPHER, OpensslDeleter<EVP_CIPHER_free>>;
using DigestPtr = std::unique_ptr<EVP_MD, OpensslDeleter<EVP_MD_free>>;

// The order must match CipherId, whose value is the index: DesEcb is 6 and finds DES-ECB. A new
// cipher needs its place in both lists.
constexpr std::array<const char*, 9> kCipherNames = {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB",
                                                     "AES-128-CBC", "AES-192-CBC", "AES-256-CBC",
                                                     "DES-ECB",     "BF-ECB",      "BF-CBC"};
// Follows the order of DigestId in the same way; Sha512_256 is 7, the last entry.
constexpr std::array<const char*, 8> kDigestNames = {"MD5",    "SHA1",   "SHA224",     "SHA256",
                                                     "SHA384", "SHA512", "SHA512-224", "SHA512-256"};

using ProviderPtr = std::unique_ptr<OSSL_PROVIDER, OpensslDeleter<OSSL_PROVIDER_unload>>;

// Everything fetched once; at exit the fetched objects are freed and then the
// providers unloaded (members go in reverse order), before OpenSSL's own cleanup,
// which was registered earlier and so runs later.
struct Registry {
    ProviderPtr defaultProvider;
    ProviderPtr legacyProvider;
    std::array<CipherPtr, kCipherNames.size()> ciphers;
    std::array<DigestPtr, kDigestNames.size()> digests;
    std::string loadError;  // why a provider failed to load, empty when both loaded

    // Both providers are loaded before the first fetch, because a fetch finds only what loaded
    // providers offer. The constructor must not call throwUnavailable, which would enter
    // registry() again during its own initialisation.
    Registry() {
        defaultProvider.reset(OSSL_PROVIDER_load(nullptr, "default"));
        if (!defaultProvider) loadError = std::string("default provider: ") + lastOpensslError();
        legacyProvider.reset(OSSL_PROVIDER_load(nullptr, "legacy"));
        if (!legacyProvider) loadError = std::string("legacy provider: ") + lastOpensslError();
        for (size_t i = 0; i < kCipherNames.size(); ++i)
            ciphers[i].reset(EVP_CIPHER_fetch(nullptr, kCipherNames[i], nullptr));
        for (size_t i = 0; i < kDigestNames.size(); ++i)
            digests[i].reset(EVP_MD_fetch(nullptr, kDigestNames[i], nullptr));
        // Failed fetches leave error entries, which would otherwise show up in a later, unrelated
        // error text.
        ERR_clear_error();
    }
};

// C++ runs the initialisation of a local static once, even when several threads arrive together.
Registry& registry() {
    static Registry instance;
    return instance;
}

// Adds the provider's reason when there is one, as in "Algorithm unavailable: BF-CBC (legacy
// provider: ...)".
[[noreturn]] void throwUnavailable(const char* name) {
    std::string message = std::string("Algorithm unavailable: ") + name;
    if (!registry().loadError.empty()) message += " (" + registry().loadError + ")";
    throw CryptoError(message);
}

}  // namespace

void ensureProvidersLoaded() { (void)registry(); }

// The registry keeps ownership: callers must not free the pointer.
const EVP_CIPHER* cipherFor(CipherId id) {
    const auto index = static_cast<size_t>(id);
    const EVP_CIPHER* cipher = registry().ciphers[index].get();
    if (cipher == nullptr) throwUnavailable(kCipherNames[index]);
    return cipher;
}

const EVP_MD* digestFor(DigestId id) {
    const auto index = static_cast<size_t>(id);
    const EVP_MD* digest = registry().digests[index].get();
    if (digest == nullptr) throwUnavailable(kDigestNames[index]);
    return digest;
}

// The text sits in a buffer per thread and is overwritten by the next failure read on that thread,
// so copy it to keep it.
const char* lastOpensslError() {
    thread_local char buffer[256];
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "";
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

}  // namespace kw::functions::crypto
