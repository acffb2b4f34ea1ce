#include "file_resolver.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace kw::server {

namespace {

// Size of a regular file (symbolic links followed), or -1.
std::int64_t regularFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return std::int64_t(st.st_size);
}

bool endsWithSlash(std::string_view s) { return !s.empty() && s.back() == '/'; }

}  // namespace

ResolvedFile resolveFile(std::string_view root, std::string_view name,
                         const std::vector<std::string>& indexPages) {
  ResolvedFile result;
  std::string relative(name);
  for (char& c : relative)
    if (c == '\\') c = '/';
  std::string joined = std::string(root) + relative;
  result.fullPath = std::filesystem::path(joined).lexically_normal().string();
  if (endsWithSlash(relative) && !endsWithSlash(result.fullPath)) result.fullPath += '/';

  // Containment: below the root, no "/.." left (lexical normalisation keeps
  // ".." only where it climbs above "/"), no NUL that would cut the path short.
  std::string rootPrefix(root);
  if (!endsWithSlash(rootPrefix)) rootPrefix += '/';
  bool inside = result.fullPath.compare(0, rootPrefix.size(), rootPrefix) == 0 ||
                result.fullPath + "/" == rootPrefix;
  if (!inside || result.fullPath.find("/..") != std::string::npos ||
      joined.find('\0') != std::string::npos || endsWithSlash(root)) {
    result.kind = ResolvedFile::Kind::refused;
    return result;
  }

  if (result.fullPath + "/" == rootPrefix) result.fullPath = rootPrefix;
  result.relativePath = result.fullPath.substr(root.size());
  std::int64_t size = regularFileSize(result.fullPath);
  if (size < 0) {
    if (!endsWithSlash(result.relativePath)) result.relativePath += '/';
    if (!endsWithSlash(result.fullPath)) result.fullPath += '/';
    for (const std::string& page : indexPages) {
      std::int64_t pageSize = regularFileSize(result.fullPath + page);
      if (pageSize >= 0) {
        result.fullPath += page;
        result.relativePath += page;
        result.kind = ResolvedFile::Kind::found;
        result.size = std::uint64_t(pageSize);
        return result;
      }
    }
    result.kind = ResolvedFile::Kind::notFound;
    return result;
  }
  result.kind = ResolvedFile::Kind::found;
  result.size = std::uint64_t(size);
  return result;
}

}  // namespace kw::server
