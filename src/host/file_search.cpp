/*
 * Walks a folder tree and appends the full paths of matching files or folders to the caller's
 * list. Both public functions convert the folder to UTF-8, normalise the extension once and share
 * one recursive walk, whose mode decides what is listed and where it descends. Errors are not
 * reported; the list just ends up shorter.
 */
#include "kw/host/file_search.hpp"

#include <filesystem>
#include <system_error>

#include "kw/host/event_log.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

// The extension to compare with: "" for every entry, else ".ext" (a missing "."
// supplied).
std::u16string wantedExtension(std::u16string_view ext) {
    std::u16string e = trimBlanks(ext);
    if (e.empty() || e == u"*" || e == u".") return {};
    if (e.front() != u'.') e.insert(e.begin(), u'.');
    return e;
}

bool extensionMatches(const std::filesystem::path& p, const std::u16string& wanted) {
    if (wanted.empty()) return true;
    // Only the last suffix counts: "a.tar.gz" matches ".gz" but not ".tar.gz".
    return values::asciiIEquals(values::utf8ToUtf16(p.extension().string()), wanted);
}

enum class Want { Files, Dirs };

void search(const std::filesystem::path& folder, const std::u16string& wanted, Want want,
            std::vector<std::u16string>& list) {
    std::error_code ec;
    // Files: every sub-folder is searched. Folders: only the folders this pass
    // added are searched further.
    std::vector<std::filesystem::path> subDirs;
    std::filesystem::directory_iterator it(folder, ec), end;
    // An error ends this folder's loop, but entries already found stay and collected sub-folders
    // are still searched.
    for (; !ec && it != end; it.increment(ec)) {
        // Separate from ec, so one unreadable entry does not stop the loop.
        std::error_code fec;
        bool isDir = it->is_directory(fec);
        bool matches = extensionMatches(it->path(), wanted);
        if (want == Want::Files) {
            if (isDir) subDirs.push_back(it->path());
            else if (matches && it->is_regular_file(fec)) list.push_back(values::utf8ToUtf16(it->path().string()));
        } else if (isDir && matches) {
            list.push_back(values::utf8ToUtf16(it->path().string()));
            subDirs.push_back(it->path());
        }
    }
    // Recursing after the loop lists siblings a and b before a/x.
    for (const auto& d : subDirs) search(d, wanted, want, list);
}

}  // namespace

void SearchFileExt(std::u16string_view folder, std::u16string_view ext, std::vector<std::u16string>& list) {
    search(values::utf16ToUtf8(folder), wantedExtension(ext), Want::Files, list);
}

void SearchDirExt(std::u16string_view folder, std::u16string_view ext, std::vector<std::u16string>& list) {
    search(values::utf16ToUtf8(folder), wantedExtension(ext), Want::Dirs, list);
}

}  // namespace kw::server
