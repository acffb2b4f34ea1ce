/*
 * Turns settings and request paths into file system paths below a server root. resolveServerRoot
 * finds the root, getPath and the setting functions anchor relative texts to it, and UrlToPath
 * maps a virtual path through the host lines, "name=folder" texts whose order matters. Containment
 * is decided by pathWithin on normalized path text, without asking the file system. An empty
 * result from UrlToPath means that the path maps to nothing.
 */
#include "kw/host/paths.hpp"

#include <cstdlib>
#include <system_error>

#include "kw/host/server_config.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

using values::utf16ToUtf8;
using values::utf8ToUtf16;

// Replaces until the text no longer holds `from` (a replacement may form a new one).
void replaceUntilGone(std::u16string& s, std::u16string_view from, std::u16string_view to) {
    // Searches from the start after each replacement, so "///" becomes "//" and then "/". The new
    // text must not contain the old one, or the loop would not end.
    size_t pos;
    while ((pos = s.find(from)) != std::u16string::npos) s.replace(pos, from.size(), to);
}

// Normalizing keeps a final "/", which would make "/a" and "/a/" differ as text. The root "/"
// itself is left whole.
std::filesystem::path normalFolder(const std::filesystem::path& p) {
    std::filesystem::path n = p.lexically_normal();
    std::string s = n.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// The folder of the host line whose name equals name (ignoring ASCII case), or null.
const std::u16string* hostFolder(const std::vector<std::u16string>& hostLines, std::u16string_view name,
                                 std::u16string& folder) {
    // The first matching line wins. The folder is set only on a match, and the returned pointer
    // refers into hostLines.
    for (const auto& line : hostLines) {
        if (values::asciiIEquals(lineName(line), name)) {
            folder = lineValue(line);
            return &line;
        }
    }
    return nullptr;
}

// folderPath + rest; the result must stay inside folderPath.
std::u16string joinInside(const std::u16string& folderPath, std::u16string_view rest) {
    std::u16string joined = folderPath + std::u16string(rest);
    replaceUntilGone(joined, u"//", u"/");
    std::filesystem::path normal = std::filesystem::path(utf16ToUtf8(joined)).lexically_normal();
    std::filesystem::path folder = utf16ToUtf8(folderPath);
    // Two paths that lie within each other are equal, which is how the folder itself is told
    // apart. With "/srv/www/" and "a/../../x" the normal form is "/srv/x", which is outside, so
    // the result is empty.
    if (!pathWithin(normal, folder) || pathWithin(folder, normal)) return {};  // outside, or the folder itself
    return utf8ToUtf16(normal.string());
}

}  // namespace

std::filesystem::path executablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

std::string executableName() {
    std::string name = executablePath().filename().string();
    return name.empty() ? std::string("kwelbrix") : name;
}

// The option comes first, then a non-empty KWELBRIX_ROOT, then the folder of the executable. The
// result is made absolute so that it does not depend on a later change of the working directory.
std::filesystem::path resolveServerRoot(const std::string& rootOption) {
    std::filesystem::path root;
    if (!rootOption.empty()) {
        root = rootOption;
    } else if (const char* env = std::getenv("KWELBRIX_ROOT"); env && *env) {
        root = env;
    } else {
        root = executablePath().parent_path();
    }
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(root, ec);
    return normalFolder(ec ? root : abs);
}

std::u16string backslashToSlash(std::u16string_view text) {
    std::u16string s(text);
    for (auto& c : s)
        if (c == u'\\') c = u'/';
    return s;
}

std::u16string withTrailingSlash(std::u16string_view text) {
    std::u16string s(text);
    if (s.empty() || s.back() != u'/') s += u'/';
    return s;
}

std::u16string rootText(const std::filesystem::path& root) { return withTrailingSlash(utf8ToUtf16(root.string())); }

bool pathWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::string p = path.lexically_normal().string();
    std::string f = normalFolder(folder).string();
    // The root needs its own case: its text already ends in "/", so the separator test below would
    // look one character too far.
    if (f == "/") return !p.empty() && p.front() == '/';
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // The character after the folder must be "/". Otherwise "/srv/www2" would count as inside
    // "/srv/www", whose text it starts with.
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

// With the root "/opt/kw", ".\web" becomes "/opt/kw/web/", and an empty text becomes the root
// itself. The final "/" lets joinInside append a relative part directly.
std::u16string getPath(const std::filesystem::path& root, std::u16string_view folderText) {
    std::u16string t = backslashToSlash(folderText);
    if (t.starts_with(u"./")) t.erase(0, 2);
    std::filesystem::path p = utf16ToUtf8(t);
    if (!t.starts_with(u"/")) p = root / p;
    return withTrailingSlash(utf8ToUtf16(normalFolder(p).string()));
}

std::filesystem::path settingFile(const std::filesystem::path& root, std::u16string_view value) {
    std::filesystem::path path(utf16ToUtf8(value));
    return (path.is_relative() ? root / path : path).lexically_normal();
}

std::filesystem::path settingFolder(const std::filesystem::path& root, std::u16string_view value) {
    if (value.empty()) return {};
    std::filesystem::path folder = settingFile(root, value);
    // A value such as "logs/" normalizes to a path with an empty last part; its parent is the same
    // folder without the final "/".
    if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
    return folder;
}

std::u16string UrlToPath(const std::filesystem::path& root, const std::vector<std::u16string>& hostLines,
                         std::u16string_view virtualPath) {
    if (hostLines.empty()) return {};
    // 1-3: no drive colons, "/" separators, no ".." segments, no doubled "/".
    std::u16string path;
    for (char16_t c : virtualPath)
        if (c != u':') path += c == u'\\' ? u'/' : c;
    // Parent segments are dropped, not resolved: "/a/../b" turns into "/a//b" here and "/a/b"
    // below, and "/a/.." ends as "/a". This runs before the "//" step because it can create
    // doubled separators.
    replaceUntilGone(path, u"../", u"/");
    if (path == u"..") path = u"/";
    else if (path.ends_with(u"/..")) path.replace(path.size() - 2, 2, u"");
    replaceUntilGone(path, u"//", u"/");
    if (!path.starts_with(u"/")) path.insert(path.begin(), u'/');
    if (path.size() > 1 && path.back() == u'/') path.pop_back();

    std::u16string folder;
    // 4: the whole path names a host line: its folder.
    if (hostFolder(hostLines, path, folder)) return getPath(root, folder);

    // 5: directory part and name part.
    size_t slash = path.rfind(u'/');
    std::u16string dir = slash == 0 ? u"/" : path.substr(0, slash);
    std::u16string name = path.substr(slash + 1);
    if (name.empty()) return {};

    // 6: the first prefix of the directory part that is a host name.
    if (dir != u"/") {
        size_t pos = 0;
        // Tries the shortest prefix first: for "/a/b" that is "/a", then "/a/b". With a host
        // "/img", "/img/big/x.png" leaves the rest "big", and "big/x.png" is joined to that host's
        // folder.
        while (pos != std::u16string::npos) {
            size_t next = dir.find(u'/', pos + 1);
            std::u16string prefix = dir.substr(0, next);
            if (hostFolder(hostLines, prefix, folder)) {
                std::u16string rest = next == std::u16string::npos ? u"" : dir.substr(next + 1);
                std::u16string base = getPath(root, folder);
                return joinInside(base, rest.empty() ? name : rest + u"/" + name);
            }
            pos = next;
        }
    }
    // 7: the first host line's folder.
    std::u16string base = getPath(root, lineValue(hostLines.front()));
    // The leading "/" of the directory is cut off because the base already ends in one.
    if (dir != u"/") return joinInside(base, dir.substr(1) + u"/" + name);
    return joinInside(base, name);
}

}  // namespace kw::server
