#pragma once
// TFile_Provider: serves files from host roots and virtual folders for the GET,
// POST and HEAD requests that the script provider did not take. Filled from
// [Hosts], [IndexPages] and [ContentTypes] before the listener opens, read-only
// afterwards, so the I/O threads read it without locks.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kw/server/http/request_provider.hpp"

namespace kw::server {

// Process-wide values the provider reads (copied in by the service start).
struct FileProviderSettings {
    static constexpr std::uint64_t kMaxAcceptBodySize = 128000;

    std::string serverRoot;         // absolute folder, no trailing '/'
    std::int64_t cacheControl = 0;  // seconds, sent as "max-age=N"
    std::string serverCaption = "brix";
    std::string serverVer = "3.0";
    bool jsOrigin = false;  // send the cross-origin headers
    // Client address of a request (X-Real-IP rules); the peer address when empty.
    std::function<std::string(const HttpRequest&)> clientAddress;
    // True when the client address matches the black list; empty: no black list.
    std::function<bool(std::string_view clientAddress)> blackListed;
    // Writes one line to the unnamed log group; empty when file logging is off.
    std::function<void(std::string_view line)> log;
};

class TFile_Provider : public RequestProvider, public std::enable_shared_from_this<TFile_Provider> {
public:
    TFile_Provider() { Configure({}); }

    void Configure(FileProviderSettings settings);
    const FileProviderSettings& Settings() const { return settings_; }

    // "NAME=folder": NAME is "*" or a virtual folder such as /cache. Relative
    // folders are taken from the server root. The first line of a name stays.
    void ClearHosts();
    void AddHost(std::string_view line);
    // "NAME=folder" for a virtual folder NAME: a second folder, asked for a file
    // that the first one does not hold (the shared export folder behind /cache).
    void AddSecondRoot(std::string_view line);
    void ClearIndexPages();
    void AddIndexPage(std::string_view name);
    // "ext1,ext2=content/type"; "*" names the default entry.
    void ClearContentTypes();
    void AddContentType(std::string_view line);

    // Content type for a file name's extension, else the "*" entry, else empty.
    std::string GetContentType(std::string_view fileName) const;
    // Root folder for a host list name, else the "*" root, else empty.
    std::string GetDocRoot(std::string_view name) const;

    const std::vector<std::string>& IndexPages() const { return pageList_; }

    CheckResult check(const HttpRequest& request) override;

private:
    const std::string& contentTypeOf(std::string_view fileName) const;

    FileProviderSettings settings_;
    // "NAME=folder" as the upper-cased name and the absolute folder.
    std::pair<std::string, std::string> hostLine(std::string_view line) const;

    std::map<std::string, std::string, std::less<>> hostList_;     // upper-cased name -> root folder
    std::map<std::string, std::string, std::less<>> secondRoots_;  // upper-cased virtual folder -> folder
    std::vector<std::string> pageList_;
    std::map<std::string, std::string, std::less<>> extList_;  // upper-cased ".EXT" or "*" -> type
    HeaderList fixedHeaders_;  // Cache-Control first, then identification and cross-origin
};

// The one provider of the process, created on first call.
std::shared_ptr<TFile_Provider> GetFileProvider();
// Drops the process's reference (the service stop frees the provider).
void FreeFileProvider();

}  // namespace kw::server
