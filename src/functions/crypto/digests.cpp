#include "functions/crypto/digests.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "functions/crypto/byte_codecs.hpp"
#include "functions/crypto/crypto_error.hpp"
#include "functions/crypto/openssl_handles.hpp"

namespace kw::functions::crypto {
namespace {

constexpr size_t kFileBlockSize = 256 * 1024;

[[noreturn]] void throwOpenssl(const char* what) {
  const char* reason = lastOpensslError();
  throw CryptoError(std::string(what) + (*reason != '\0' ? std::string(": ") + reason : std::string()));
}

// A file descriptor closed on every path out.
class FileDescriptor {
 public:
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
  return DigestId::Md5;
}

std::string digestBytes(DigestId algorithm, std::string_view data) {
  const EVP_MD* md = digestFor(algorithm);
  std::string out(static_cast<size_t>(EVP_MD_get_size(md)), '\0');
  unsigned int size = 0;
  if (!EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &size, md, nullptr)) {
    throwOpenssl("Digest failed");
  }
  out.resize(size);
  return out;
}

std::string hmacBytes(DigestId algorithm, std::string_view key, std::string_view message) {
  const EVP_MD* md = digestFor(algorithm);
  MacCtxPtr ctx(EVP_MAC_CTX_new(hmacAlgorithm()));
  if (!ctx) throwOpenssl("HMAC context unavailable");
  const char* digestName = EVP_MD_get0_name(md);
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digestName), 0),
      OSSL_PARAM_construct_end()};
  // An empty key is valid for HMAC but EVP_MAC_init wants a non-null pointer.
  static const unsigned char kNoKey = 0;
  const auto* keyBytes = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  if (!EVP_MAC_init(ctx.get(), keyBytes, key.size(), params) ||
      !EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(message.data()), message.size())) {
    throwOpenssl("HMAC failed");
  }
  std::string out(static_cast<size_t>(EVP_MD_get_size(md)), '\0');
  size_t size = 0;
  if (!EVP_MAC_final(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size, out.size())) {
    throwOpenssl("HMAC failed");
  }
  out.resize(size);
  return out;
}

std::optional<std::string> fileDigestBytes(DigestId algorithm, const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw CryptoError(std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw CryptoError(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return std::nullopt;

  const EVP_MD* md = digestFor(algorithm);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || !EVP_DigestInit_ex2(ctx.get(), md, nullptr)) throwOpenssl("Digest failed");
  std::vector<unsigned char> block(kFileBlockSize);
  for (;;) {
    const ssize_t got = ::read(file.get(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw CryptoError(std::strerror(errno));
    }
    if (got == 0) break;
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

std::string formatDigest(std::string_view digest, std::string_view format) {
  return equalsIgnoringAsciiCase(format, "base64") ? base64Encode(digest) : hexEncode(digest);
}

}  // namespace kw::functions::crypto
