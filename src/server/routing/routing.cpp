/*
 * Decides whether a request belongs to the script provider and turns its name into a handler and a
 * script file. KwDPCheckRequest screens the peer and segment 0 and may rewrite the name,
 * dispatchHandler maps segment 0 to a handler, and resolveScriptFile finds the page inside a
 * folder such as chooseScriptFolder returns. Segments stay percent-encoded until relativePath
 * decodes them, so containment is tested on the decoded text. Results depend on the arguments and,
 * for folders and pages, on what the disk holds at that moment.
 */
#include "kw/server/routing/routing.hpp"

#include <algorithm>
#include <system_error>

#include "kw/host/codecs.hpp"
#include "kw/host/event_log.hpp"
#include "kw/host/paths.hpp"
#include "kw/host/server_config.hpp"
#include "kw/regex/regex.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

// Reserved names that make the script provider take a request when one of them
// is a whole word of segment 0 (the regular expression
// \b(health|info|restart|www|ask|upfile|upfile2|upcache|upfiles)\b, searched
// case-sensitively; checked directly because it runs for every request).
constexpr std::string_view kReservedNames[] = {"health", "info",    "restart", "www",    "ask",
                                               "upfile", "upfile2", "upcache", "upfiles"};

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool holdsReservedWord(std::string_view segment) {
    for (std::string_view name : kReservedNames) {
        // A hit inside a longer word does not end the search: in "xwww www" the hit at 1 fails on
        // the "x" and the one at 5 counts. "upfile" fails inside "upfile2" because a digit is a
        // word character; the longer name then matches by itself.
        for (size_t pos = segment.find(name); pos != std::string_view::npos; pos = segment.find(name, pos + 1)) {
            size_t end = pos + name.size();
            if ((pos == 0 || !isWordChar(segment[pos - 1])) && (end == segment.size() || !isWordChar(segment[end])))
                return true;
        }
    }
    return false;
}
// Group 1 runs to the first "_", group 2 from there to the first ".htm" or ".html":
// "news_id_5.html" gives "news" and "id_5".
constexpr char16_t kPseudoStaticPattern[] = u"(.*?)_(.*?)\\.html?";

bool onlySlashesAndBlanks(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c != '/' && c != ' ') return false;
    return true;
}

// A segment percent-decoded, read as UTF-8 and trimmed.
std::u16string decodeSegment(std::string_view segment) { return trimBlanks(values::utf8ToUtf16(UrlDecode(segment))); }

// The relative path from segment 1 on, joined with "/"; skipBlank leaves out the
// segments that are blank before decoding.
std::u16string relativePath(const std::vector<std::string>& segments, bool skipBlank) {
    std::u16string rel;
    bool first = true;
    for (size_t i = 1; i < segments.size(); ++i) {
        // The blank test sees the raw segment, so "%20" is not skipped: it decodes to a blank, is
        // trimmed and adds an empty part.
        if (skipBlank && trimBlanks(values::utf8ToUtf16(segments[i])).empty()) continue;
        if (!first || (!skipBlank && i > 1)) rel += u'/';
        rel += decodeSegment(segments[i]);
        first = false;
    }
    return rel;
}

bool isRegularFile(const std::u16string& path) {
    // With an error_code a path that is missing or can not be examined gives false instead of an
    // exception.
    std::error_code ec;
    return std::filesystem::is_regular_file(values::utf16ToUtf8(path), ec);
}

bool isDirectory(const std::u16string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(values::utf16ToUtf8(path), ec);
}

// A relative script path that could leave its folder: a ".." component, a ":" or
// a NUL (which would cut the name short on its way to the system).
bool escapesFolder(std::u16string_view rel) {
    // Expects decoded text: "%2e%2e" would pass here, but relativePath has already made it "..".
    if (rel.find(u':') != std::u16string_view::npos || rel.find(u'\0') != std::u16string_view::npos) return true;
    size_t start = 0;
    while (start <= rel.size()) {
        // Both slashes separate components, as Windows takes either. Only a whole component
        // counts: "a/../b" is caught, "a..b" is not.
        size_t end = rel.find_first_of(u"/\\", start);
        if (end == std::u16string_view::npos) end = rel.size();
        if (rel.substr(start, end - start) == u"..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

RoutingConfig routingConfig(const ServerConfig& config, const std::filesystem::path& root) {
    RoutingConfig routing;
    routing.root = root;
    routing.callWww = config.callWww;
    routing.staticPages = config.staticPages;
    routing.blackList = config.blackList;
    routing.scriptDirs = config.scriptDirs;
    routing.indexPages = config.indexPages;
    return routing;
}

std::vector<std::string> splitSegments(std::string_view fileName) {
    // Only one leading "/" goes, so "//a" gives "" and "a". The result is never empty, even for an
    // empty name, and callers index segment 0 relying on that.
    if (!fileName.empty() && fileName.front() == '/') fileName.remove_prefix(1);
    std::vector<std::string> segments;
    size_t start = 0;
    for (;;) {
        size_t slash = fileName.find('/', start);
        segments.emplace_back(
            fileName.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

std::string joinSegments(const std::vector<std::string>& segments) {
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    return out.empty() ? std::string("/") : out;
}

ScriptCheck KwDPCheckRequest(const RoutingConfig& config, bool restartPending, std::u16string_view peerAddress,
                             std::string_view fileName) {
    ScriptCheck result;
    result.fileName = std::string(fileName);
    // The outcome is still Leave here, so during a restart even the black list is not consulted.
    if (restartPending) return result;
    // An empty address counts as blank too, which keeps a pattern that matches empty text from
    // closing such connections.
    bool blankPeer = std::all_of(peerAddress.begin(), peerAddress.end(), [](char16_t c) { return c <= u' '; });
    if (!config.blackList.empty() && !blankPeer) {
        for (const auto& pattern : config.blackList) {
            if (regex::search(pattern, peerAddress)) {
                result.outcome = CheckOutcome::Close;
                return result;
            }
        }
    }
    if (config.callWww && onlySlashesAndBlanks(fileName)) {
        std::vector<std::string> segments = splitSegments(fileName);
        // "/" splits into one empty segment and becomes "/www"; "//" becomes "/www/".
        segments[0] += "www";
        result.fileName = joinSegments(segments);
    }
    // Segment 0 without splitting the whole name (this runs for every request).
    std::string_view name = result.fileName;
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    if (holdsReservedWord(name.substr(0, name.find('/')))) result.outcome = CheckOutcome::Accept;
    return result;
}

DispatchTarget dispatchHandler(std::string_view fileName) {
    // The whole segment must equal a table name, which is stricter than the word search in
    // KwDPCheckRequest: "my-www" is accepted there but gives None here.
    std::u16string s0 = values::utf8ToUtf16(splitSegments(fileName)[0]);
    struct Entry {
        const char16_t* name;
        DispatchTarget handler;
    };
    static constexpr Entry kTable[] = {
        {u"health", DispatchTarget::Health},   {u"info", DispatchTarget::Info},
        {u"restart", DispatchTarget::Restart}, {u"www", DispatchTarget::ScriptPage},
        {u"ask", DispatchTarget::ScriptPage},  {u"upfile", DispatchTarget::UpFile},
        {u"upfile2", DispatchTarget::UpFile2}, {u"upcache", DispatchTarget::UpCache},
        {u"upfiles", DispatchTarget::UpFiles},
    };
    for (const auto& e : kTable)
        if (values::asciiIEquals(s0, e.name)) return e.handler;
    return DispatchTarget::None;
}

std::u16string chooseScriptFolder(const RoutingConfig& config, std::u16string_view host) {
    std::u16string root = rootText(config.root);
    std::u16string defaultFolder = root + u"Script/";
    for (const auto& line : config.scriptDirs) {
        if (!regex::search(lineName(line), host)) continue;
        std::u16string folder = getPath(config.root, lineValue(line));
        // The first matching line settles the choice: when its folder is missing the default is
        // used, and later lines are not tried.
        return isDirectory(folder) ? folder : defaultFolder;
    }
    return defaultFolder;
}

std::vector<std::u16string> scriptFolders(const RoutingConfig& config) {
    std::vector<std::u16string> out;
    out.push_back(getPath(config.root, u"./Script"));
    // Folders are listed without checking that they exist, and repeated ones stay in the list.
    for (const auto& line : config.scriptDirs) out.push_back(getPath(config.root, lineValue(line)));
    return out;
}

ScriptTarget resolveScriptFile(const RoutingConfig& config, std::u16string_view scriptFolder,
                               std::string_view fileName) {
    ScriptTarget target;
    std::string name(fileName);
    // Drops one "/" only, so "/www/docs/" and "/www/docs" resolve alike.
    if (!name.empty() && name.back() == '/') name.pop_back();
    std::vector<std::string> segments = splitSegments(name);
    std::u16string folder = withTrailingSlash(scriptFolder);

    // Index pages for a path that is not a file.
    std::u16string rel = relativePath(segments, false);
    bool namedFile = false, firstIndexPage = false;
    // The escape test comes first so that the disk is not probed for a name leading out of the
    // folder. namedFile is set inside the condition and settled needs it below.
    if (!escapesFolder(rel) && !(namedFile = isRegularFile(folder + rel))) {
        for (const auto& page : config.indexPages) {
            std::u16string candidate = folder + rel + (rel.empty() ? u"" : u"/") + page;
            if (!escapesFolder(page) && isRegularFile(candidate)) {
                // The page becomes a segment of its own, so "/www/docs" turns into
                // "/www/docs/index.html" both in the reported name and in the path rebuilt below.
                segments.push_back(values::utf16ToUtf8(page));
                // Comparing addresses tells whether this is the first entry. A later page does not
                // count as settled, because an earlier one could appear on disk and win.
                firstIndexPage = &page == &config.indexPages.front();
                break;
            }
        }
    }
    // Set before the returns below, so a target that is not found carries its name too. The
    // request's own segments keep their percent escapes.
    target.fileName = joinSegments(segments);

    // "/www" without an index page still has one segment and ends here.
    if (segments.size() < 2 || trimBlanks(values::utf8ToUtf16(segments[1])).empty()) return target;
    // Built again to take in an added index page and leave out blank segments: "/www/docs//a.html"
    // now gives "docs/a.html".
    rel = relativePath(segments, true);

    bool renamed = false;
    if (config.staticPages) {
        if (auto m = regex::cachedPattern(kPseudoStaticPattern, regex::Retention::Process)->firstMatch(rel)) {
            renamed = true;
            const std::u16string& params = (*m)[2];
            rel = (*m)[1] + u".html";
            std::vector<std::u16string> parts;
            size_t start = 0;
            while (start < params.size()) {
                size_t end = params.find(u'_', start);
                if (end == std::u16string::npos) end = params.size();
                // Empty parts are dropped, so "id__5" gives "id" and "5" just as "id_5" does.
                if (end > start) parts.push_back(params.substr(start, end - start));
                start = end + 1;
            }
            // Parts pair up as name and value, and an odd last one is ignored:
            // "news_id_5_page.html" yields id=5 and the file "news.html".
            for (size_t i = 0; i + 1 < parts.size(); i += 2) target.queryParams.emplace_back(parts[i], parts[i + 1]);
        }
    }

    // Tested again because rel has been rebuilt, and perhaps renamed, since the first test.
    if (rel.empty() || escapesFolder(rel)) return target;
    std::u16string file = folder + rel;
    // Defence in depth: after lexical normalisation the file must lie in the folder.
    std::filesystem::path normal = std::filesystem::path(values::utf16ToUtf8(file)).lexically_normal();
    std::filesystem::path folderPath = values::utf16ToUtf8(folder);
    // The swapped second call turns away a name such as ".", which normalises to the folder
    // itself.
    if (!pathWithin(normal, folderPath) || pathWithin(folderPath, normal)) return target;
    // Means that the name lies inside the folder, not that the file exists: a name that matched
    // neither a file nor an index page also gets here.
    target.found = true;
    target.scriptFile = values::utf8ToUtf16(normal.string());
    target.settled = !renamed && (namedFile || firstIndexPage);
    return target;
}

}  // namespace kw::server
