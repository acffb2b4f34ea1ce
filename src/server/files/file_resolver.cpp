/*
 * Turns a root folder and a requested name into a path, a size and a verdict, doing string work
 * first and touching the disk last. resolveFile joins the two, lets normalizeAbsolutePath resolve
 * the dots, then checks that the result still lies under the root. A path reaches stat only after
 * passing that check and isHiddenPath, so refused and hidden names get the same answer whether or
 * not they exist.
 */
#include "file_resolver.hpp"

#include <sys/stat.h>

namespace kw::server {

namespace {

// Size of a regular file (symbolic links followed), or -1.
std::int64_t regularFileSize(const std::string& path) {
    struct stat st {};
    // A folder gives -1 like a missing path, which sends resolveFile on to the index pages; an
    // empty file gives 0 and counts as found.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return std::int64_t(st.st_size);
}

bool endsWithSlash(std::string_view s) { return !s.empty() && s.back() == '/'; }

constexpr std::string_view kWellKnown = "/.well-known/";

}  // namespace

bool isHiddenPath(std::string_view relativePath) {
    // Starts at the slash that closes the prefix, so the prefix's own dot is skipped while
    // "/.well-known/.x" is still hidden.
    std::size_t from = relativePath.starts_with(kWellKnown) ? kWellKnown.size() - 1 : 0;
    for (std::size_t i = relativePath.find('/', from); i != std::string_view::npos; i = relativePath.find('/', i + 1))
        if (i + 1 < relativePath.size() && relativePath[i + 1] == '.') return true;
    return false;
}

std::string normalizeAbsolutePath(std::string_view path) {
    // Stays empty or holds "/segment" pieces without a closing slash: "/a/b//../c/" grows to
    // "/a/b", shrinks to "/a", becomes "/a/c" and gets its slash last.
    std::string out;
    out.reserve(path.size() + 1);
    bool trailingSlash = false;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        if (i == path.size()) {
            trailingSlash = !out.empty() || trailingSlash;
            break;
        }
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(i, end - i);
        i = end;
        if (part == ".") {
            trailingSlash = true;
            continue;
        }
        if (part == "..") {
            auto cut = out.rfind('/');
            out.erase(cut == std::string::npos ? 0 : cut);
            trailingSlash = true;
            continue;
        }
        out += '/';
        out += part;
        trailingSlash = false;
    }
    if (out.empty() || trailingSlash) out += '/';
    return out;
}

ResolvedFile resolveFile(std::string_view root, std::string_view name, const std::vector<std::string>& indexPages) {
    ResolvedFile result;
    std::string relative(name);
    // Must come before normalising, or "\..\" would pass as part of one name instead of as a step
    // up.
    for (char& c : relative)
        if (c == '\\') c = '/';
    std::string joined = std::string(root) + relative;
    result.fullPath = normalizeAbsolutePath(joined);
    if ((endsWithSlash(relative) && !endsWithSlash(result.fullPath)) || result.fullPath == root) result.fullPath += '/';

    // Containment: below the root, no "/.." left (lexical normalisation keeps
    // ".." only in names such as "..x"), no NUL that would cut the path short.
    // The root itself counts as inside when it is what was asked for.
    const std::string& full = result.fullPath;
    bool rootItself = full.size() == root.size() + 1 && full.compare(0, root.size(), root) == 0 && full.back() == '/';
    // The slash after the root is tested too: root "/srv/www" with "/../www2/x" gives
    // "/srv/www2/x", which shares the prefix but lies outside.
    bool below = full.size() > root.size() + 1 && full.compare(0, root.size(), root) == 0 && full[root.size()] == '/';
    // The NUL is looked for in the joined text, since a ".." may have removed the segment that
    // held it.
    if ((!rootItself && !below) || full.find("/..") != std::string::npos || joined.find('\0') != std::string::npos ||
        endsWithSlash(root)) {
        result.kind = ResolvedFile::Kind::refused;
        return result;
    }

    result.relativePath = result.fullPath.substr(root.size());
    if (isHiddenPath(result.relativePath)) {
        result.kind = ResolvedFile::Kind::hidden;
        return result;
    }
    std::int64_t size = regularFileSize(result.fullPath);
    if (size < 0) {
        // Missing files come this way too, so a notFound "/x.html" is returned as "/x.html/".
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
