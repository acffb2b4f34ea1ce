// Arbitrary request paths through URL decoding, virtual-path mapping and the
// script provider's routing, over the small server root in root/. Input: one
// flag byte (bit 0 callwww, bit 1 static pages), the host lines ("name=folder",
// separated by "|") up to the first line feed, then the path. Checked:
//   - UrlDecode undoes UrlEncode (up to the first NUL, where encoding stops);
//   - URL decoding fails only with the designed error;
//   - a mapped path is empty or lies inside the folder of one of the host lines;
//   - the segments of a file name join back to it;
//   - an accepted request's script file lies inside its script folder and holds
//     no colon and no NUL.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kw/fuzz/require.hpp"
#include "kw/host/codecs.hpp"
#include "kw/host/paths.hpp"
#include "kw/server/routing/routing.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace {

using kw::fuzz::require;

using namespace kw::server;
using kw::values::utf16ToUtf8;
using kw::values::utf8ToUtf16;

const std::filesystem::path& root() {
    static const std::filesystem::path r = std::filesystem::path(KW_FUZZ_PATHS_ROOT).lexically_normal();
    return r;
}

std::vector<std::u16string> splitLines(std::u16string_view text) {
    std::vector<std::u16string> lines;
    while (!text.empty()) {
        std::size_t bar = text.find(u'|');
        if (bar != 0) lines.emplace_back(text.substr(0, bar));
        if (bar == std::u16string_view::npos) break;
        text.remove_prefix(bar + 1);
    }
    return lines;
}

void checkCodecs(std::string_view bytes) {
    require(UrlDecode(UrlEncode(bytes)) == bytes.substr(0, bytes.find('\0')), "UrlDecode does not undo UrlEncode");
    (void)UrlDecode(bytes);
    try {
        (void)URLDecodeMixedUTF8(utf8ToUtf16(bytes));
    } catch (const kw::values::KwError&) {
    }
}

void checkMapping(const std::vector<std::u16string>& hostLines, std::u16string_view path) {
    std::u16string mapped = UrlToPath(root(), hostLines, path);
    if (mapped.empty()) return;
    std::filesystem::path file = utf16ToUtf8(mapped);
    for (const auto& line : hostLines) {
        std::size_t eq = line.find(u'=');
        std::u16string_view folder =
            eq == std::u16string::npos ? std::u16string_view() : std::u16string_view(line).substr(eq + 1);
        if (pathWithin(file, utf16ToUtf8(getPath(root(), folder)))) return;
    }
    std::fprintf(stderr, "mapped to %s\n", file.c_str());
    require(false, "a mapped path left every host folder");
}

void checkRouting(std::uint8_t flags, const std::vector<std::u16string>& hostLines, std::string_view fileName) {
    RoutingConfig config;
    config.root = root();
    config.callWww = flags & 1;
    config.staticPages = flags & 2;
    config.blackList = {u"^10\\.9\\."};
    config.scriptDirs = hostLines;
    config.indexPages = {u"index.html", u"default.kws"};

    if (!fileName.empty() && fileName.front() == '/')
        require(joinSegments(splitSegments(fileName)) == fileName, "segments do not join back to the file name");

    ScriptCheck check = KwDPCheckRequest(config, false, u"127.0.0.1", fileName);
    require(KwDPCheckRequest(config, false, u"10.9.0.1", fileName).outcome == CheckOutcome::Close,
            "a black-listed peer was not closed");
    if (check.outcome != CheckOutcome::Accept) return;
    (void)dispatchHandler(check.fileName);
    std::u16string folder;
    try {
        folder = chooseScriptFolder(config, hostLines.empty() ? u"" : hostLines.front());
    } catch (const kw::values::KwError&) {
        return;  // a [Script] pattern that is no regular expression
    }
    require(!folder.empty() && folder.back() == u'/', "a script folder without its trailing slash");
    ScriptTarget target = resolveScriptFile(config, folder, check.fileName);
    if (!target.found) return;
    require(pathWithin(utf16ToUtf8(target.scriptFile), utf16ToUtf8(folder)), "a script file outside its folder");
    require(!pathWithin(utf16ToUtf8(folder), utf16ToUtf8(target.scriptFile)), "the script folder itself as a file");
    // Below the folder (which the configuration names) nothing comes from the request but names.
    std::u16string normalFolder = utf8ToUtf16(std::filesystem::path(utf16ToUtf8(folder)).lexically_normal().string());
    std::u16string_view below =
        std::u16string_view(target.scriptFile).substr(std::min(normalFolder.size(), target.scriptFile.size()));
    require(below.find_first_of(std::u16string_view(u":\0", 2)) == std::u16string::npos,
            "a script file name with a colon or a NUL below its folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t eol = input.find('\n');
    if (eol == std::string_view::npos) return 0;
    std::vector<std::u16string> hostLines = splitLines(utf8ToUtf16(input.substr(0, eol)));
    std::string_view path = input.substr(eol + 1);

    checkCodecs(path);
    checkMapping(hostLines, utf8ToUtf16(path));
    checkRouting(data[0], hostLines, path);
    return 0;
}
