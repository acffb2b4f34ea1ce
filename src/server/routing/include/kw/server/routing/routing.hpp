// Which requests the script provider takes and where a script page lies. Pure
// functions of the request's path, peer address and Host header, so that tables
// of raw requests can test them without a socket.
//
// A request file name is the raw request target without its query ("/www/a.html"),
// exactly as received: percent escapes are decoded segment by segment here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kw::server {

struct ServerConfig;

struct RoutingConfig {
    std::filesystem::path root;              // server root
    bool callWww = false;                    // [Srv] callwww
    bool staticPages = false;                // [Srv] static
    std::vector<std::u16string> blackList;   // patterns searched in the peer address
    std::vector<std::u16string> scriptDirs;  // "host pattern=folder" lines
    std::vector<std::u16string> indexPages;  // index page file names, in order
};

// The routing settings of the loaded configuration of the server at root.
RoutingConfig routingConfig(const ServerConfig& config, const std::filesystem::path& root);

// The segments of a file name: segment 0 lies between the first and second "/".
// "/" gives one empty segment.
std::vector<std::string> splitSegments(std::string_view fileName);
// Joins segments back: "/" + s0 + "/" + s1 ...
std::string joinSegments(const std::vector<std::string>& segments);

enum class CheckOutcome {
    Leave,   // not for the script provider: the file provider is asked next
    Accept,  // the script provider handles it
    Close    // black-listed peer: close the connection without an answer
};

struct ScriptCheck {
    CheckOutcome outcome = CheckOutcome::Leave;
    std::string fileName;  // the file name after the root switch
};

// KwDPCheckRequest: the script provider's request check. While a restart is
// pending nothing is accepted. A peer matching a black-list pattern is closed.
// With callwww, a file name of only "/" (and blanks) gains "www" in segment 0.
// Accepted when segment 0 holds a reserved name as a whole word (case-sensitive).
ScriptCheck KwDPCheckRequest(const RoutingConfig& config, bool restartPending, std::u16string_view peerAddress,
                             std::string_view fileName);

enum class DispatchTarget { Health, Info, Restart, ScriptPage, UpFile, UpFile2, UpCache, UpFiles, None };

// The handler for an accepted request: segment 0 compared ignoring ASCII case.
DispatchTarget dispatchHandler(std::string_view fileName);

// The script folder for a Host header value (port included): the folder of the
// first [Script] line whose pattern is found in it, when that folder exists, else
// <root>/Script/. Always ends in "/".
std::u16string chooseScriptFolder(const RoutingConfig& config, std::u16string_view host);

// Every script folder a page or an Include may come from: <root>/Script/, then
// the folder of each [Script] line, in order (each ending in "/").
std::vector<std::u16string> scriptFolders(const RoutingConfig& config);

struct ScriptTarget {
    bool found = false;         // false: answer the default JSON error
    std::u16string scriptFile;  // absolute path inside the script folder
    std::string fileName;       // the request file name the script sees
    // Query parameters set by pseudo-static names, in order.
    std::vector<std::pair<std::u16string, std::u16string>> queryParams;
    // True when the same request resolves the same way for as long as scriptFile
    // stays a regular file: the file name named that file itself, or a folder
    // whose first index page it is (no pseudo-static renaming in either case).
    bool settled = false;
};

// The script file for a /www/... or /ask/... file name inside scriptFolder (as
// chooseScriptFolder returns it): trailing "/" dropped, segments percent-decoded
// as UTF-8, index pages tried for folders, pseudo-static names when enabled, and
// containment: a ".." component, a ":" or a NUL names no script file.
ScriptTarget resolveScriptFile(const RoutingConfig& config, std::u16string_view scriptFolder,
                               std::string_view fileName);

}  // namespace kw::server
