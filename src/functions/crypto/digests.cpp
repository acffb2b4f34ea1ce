/*
 * Computes digests and HMACs through OpenSSL's EVP interface, over memory or over a file read
 * block by block. The in-memory routines write into a caller's buffer, and thin wrappers copy that
 * into a string. Their contexts are thread-local, so threads share no state and need no lock; HMAC
 * also remembers the last key per algorithm and starts from saved digest states when it comes
 * again. File digests use a fresh context on each call. OpenSSL and system failures surface as
 * CryptoError, while a missing file is an empty optional.
 */
#include "functions/crypto/digests.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "functions/crypto/byte_codecs.hpp"
#include "functions/crypto/crypto_error.hpp"
#include "functions/crypto/openssl_handles.hpp"

namespace kw::functions::crypto {
namespace {

constexpr size_t kFileBlockSize = 256 * 1024;

[[noreturn]] void throwOpenssl(const char* what) {
    // When OpenSSL has no reason to give, the message is just `what`, without a dangling colon.
    const char* reason = lastOpensslError();
    throw CryptoError(std::string(what) + (*reason != '\0' ? std::string(": ") + reason : std::string()));
}

// A file descriptor closed on every path out.
class FileDescriptor {
public:
    // Takes ownership even of a failed open: a negative value is kept so the caller can test it,
    // and the destructor then skips the close.
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// Folds only A to Z, byte by byte, so the result does not depend on the locale and non-ASCII bytes
// must match exactly.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

DigestId digestByName(std::string_view name) {
    struct Entry {
        const char* name;
        DigestId id;
    };
    static constexpr std::array<Entry, 7> kNames = {{{"sha224", DigestId::Sha224},
                                                     {"sha256", DigestId::Sha256},
                                                     {"sha384", DigestId::Sha384},
                                                     {"sha512", DigestId::Sha512},
                                                     {"sha512_224", DigestId::Sha512_224},
                                                     {"sha512_256", DigestId::Sha512_256},
                                                     {"sha1", DigestId::Sha1}}};
    for (const Entry& entry : kNames) {
        if (equalsIgnoringAsciiCase(name, entry.name)) return entry.id;
    }
    // There is no failure result: a misspelling such as "sha-256" also ends up here as MD5.
    return DigestId::Md5;
}

size_t digestInto(DigestId algorithm, std::string_view data, unsigned char* out) {
    // The context outlives the call. Initialising it again discards whatever an earlier call left,
    // including one that failed halfway.
    thread_local MdCtxPtr ctx(EVP_MD_CTX_new());
    unsigned int size = 0;
    if (!ctx || !EVP_DigestInit_ex2(ctx.get(), digestFor(algorithm), nullptr) ||
        !EVP_DigestUpdate(ctx.get(), data.data(), data.size()) || !EVP_DigestFinal_ex(ctx.get(), out, &size)) {
        throwOpenssl("Digest failed");
    }
    return size;
}

std::string digestBytes(DigestId algorithm, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    const size_t size = digestInto(algorithm, data, out);
    return std::string(reinterpret_cast<const char*>(out), size);
}

namespace {

// HMAC (RFC 2104) over the digest contexts: H((K ^ opad) || H((K ^ ipad) || m)).
// Each thread keeps, per algorithm, the digest states after the two pad blocks of
// the key it used last, so repeated calls with one key (the usual case: one
// signing key) skip the key setup. A replaced key is wiped from memory.
struct HmacKeyState {
    std::string key;
    MdCtxPtr inner{EVP_MD_CTX_new()};
    MdCtxPtr outer{EVP_MD_CTX_new()};
    bool ready = false;

    HmacKeyState() = default;
    HmacKeyState(const HmacKeyState&) = delete;
    HmacKeyState& operator=(const HmacKeyState&) = delete;
    ~HmacKeyState() { OPENSSL_cleanse(key.data(), key.size()); }

    bool holds(std::string_view k) const {
        // `ready` is needed because a new state stores an empty key, which would otherwise match
        // an empty argument before any pad was hashed. The sizes are compared first since
        // CRYPTO_memcmp reads the same length from both sides.
        return ready && key.size() == k.size() && CRYPTO_memcmp(key.data(), k.data(), k.size()) == 0;
    }

    void setUp(const EVP_MD* md, std::string_view k) {
        // Cleared first and set again only at the very end, so a throw in between leaves a state
        // that holds() rejects and the next call sets up afresh.
        ready = false;
        // Wiped before the assignment, which may move the string to new storage and release the
        // old bytes.
        OPENSSL_cleanse(key.data(), key.size());
        key.assign(k);
        const size_t block = static_cast<size_t>(EVP_MD_get_block_size(md));
        // Zero-filled, because HMAC extends a short key with zeros to the block size. 128 bytes is
        // the largest block among these digests (SHA-512 and its relatives); MD5, SHA-1 and
        // SHA-256 use 64.
        unsigned char padded[EVP_MAX_MD_SIZE > 128 ? EVP_MAX_MD_SIZE : 128] = {};
        size_t keyLength = k.size();
        if (keyLength > block) {
            unsigned int hashed = 0;
            if (!EVP_Digest(k.data(), k.size(), padded, &hashed, md, nullptr)) throwOpenssl("HMAC failed");
            keyLength = hashed;
        } else {
            std::memcpy(padded, k.data(), keyLength);
        }
        unsigned char pad[128];
        for (size_t i = 0; i < block; ++i) pad[i] = static_cast<unsigned char>(padded[i] ^ 0x36);
        const bool innerOk =
            inner && EVP_DigestInit_ex2(inner.get(), md, nullptr) && EVP_DigestUpdate(inner.get(), pad, block);
        for (size_t i = 0; i < block; ++i) pad[i] = static_cast<unsigned char>(padded[i] ^ 0x5c);
        const bool outerOk =
            outer && EVP_DigestInit_ex2(outer.get(), md, nullptr) && EVP_DigestUpdate(outer.get(), pad, block);
        // The padded key and the last pad would both reveal the key, so they are wiped before the
        // results are checked and possibly thrown on.
        OPENSSL_cleanse(padded, sizeof padded);
        OPENSSL_cleanse(pad, sizeof pad);
        if (!innerOk || !outerOk) throwOpenssl("HMAC failed");
        ready = true;
    }
};

}  // namespace

size_t hmacInto(DigestId algorithm, std::string_view key, std::string_view message, unsigned char* out) {
    thread_local std::array<HmacKeyState, 8> states;
    thread_local MdCtxPtr work(EVP_MD_CTX_new());
    // The enum value is the array index, so DigestId values must stay below 8; a further algorithm
    // needs a larger array.
    HmacKeyState& state = states[static_cast<size_t>(algorithm)];
    const EVP_MD* md = digestFor(algorithm);
    if (!state.holds(key)) state.setUp(md, key);
    unsigned char innerDigest[EVP_MAX_MD_SIZE];
    unsigned int innerSize = 0;
    unsigned int size = 0;
    // Works on copies, so the saved inner and outer states stay at "one pad block hashed" for the
    // next message. The inner copy takes the message, then the outer copy takes the inner digest
    // and gives the MAC.
    if (!work || !EVP_MD_CTX_copy_ex(work.get(), state.inner.get()) ||
        !EVP_DigestUpdate(work.get(), message.data(), message.size()) ||
        !EVP_DigestFinal_ex(work.get(), innerDigest, &innerSize) ||
        !EVP_MD_CTX_copy_ex(work.get(), state.outer.get()) || !EVP_DigestUpdate(work.get(), innerDigest, innerSize) ||
        !EVP_DigestFinal_ex(work.get(), out, &size)) {
        throwOpenssl("HMAC failed");
    }
    return size;
}

std::string hmacBytes(DigestId algorithm, std::string_view key, std::string_view message) {
    unsigned char out[EVP_MAX_MD_SIZE];
    const size_t size = hmacInto(algorithm, key, message, out);
    return std::string(reinterpret_cast<const char*>(out), size);
}

std::optional<std::string> fileDigestBytes(DigestId algorithm, const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        // A missing file or a non-folder inside the path counts as "no file"; other causes, such
        // as denied permission, throw with the system's text.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw CryptoError(std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw CryptoError(std::strerror(errno));
    // Checked on the open descriptor, so the type belongs to the very file that will be read. A
    // folder can be opened read-only and is turned away here.
    if (!S_ISREG(info.st_mode)) return std::nullopt;

    const EVP_MD* md = digestFor(algorithm);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || !EVP_DigestInit_ex2(ctx.get(), md, nullptr)) throwOpenssl("Digest failed");
    std::vector<unsigned char> block(kFileBlockSize);
    for (;;) {
        const ssize_t got = ::read(file.get(), block.data(), block.size());
        if (got < 0) {
            // A signal interrupted the read before any data arrived, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            throw CryptoError(std::strerror(errno));
        }
        if (got == 0) break;
        // A read may return less than a full block, so only the `got` bytes just read are hashed.
        if (!EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(got))) throwOpenssl("Digest failed");
    }
    std::string out(static_cast<size_t>(EVP_MD_get_size(md)), '\0');
    unsigned int size = 0;
    if (!EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size)) {
        throwOpenssl("Digest failed");
    }
    out.resize(size);
    return out;
}

// Any format other than "base64", including an empty one, gives hex.
std::string formatDigest(std::string_view digest, std::string_view format) {
    return equalsIgnoringAsciiCase(format, "base64") ? base64Encode(digest) : hexEncode(digest);
}

}  // namespace kw::functions::crypto
