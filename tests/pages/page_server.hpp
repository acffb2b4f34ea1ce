// A real listener on a loopback port with the script provider as the server
// builds it and a temporary server root, for end-to-end tests of pages and
// endpoints.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "kw/server/http/http_server.hpp"
#include "kw/server/pages/script_pages.hpp"
#include "kw/script/registry.hpp"

namespace testsupport {

// The content types script pages answer with.
inline constexpr char kHtml[] = "text/html;Charset=UTF-8";
inline constexpr char kJson[] = "application/json;Charset=UTF-8";

struct Reply {
    int status = 0;
    std::string reason;
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;                                 // decompressed when gzip
    bool gzipped = false;

    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

class PageServer {
public:
    // configIni: the SrvConfig.ini text.
    explicit PageServer(const std::string& configIni = "[Srv]\n");
    ~PageServer();

    const std::filesystem::path& root() const { return root_; }
    // Writes a file below the server root (folders created).
    void write(const std::string& relative, const std::string& content) const;
    bool exists(const std::string& relative) const;
    std::string read(const std::string& relative) const;

    // Sends raw request bytes and reads the response (the connection closes).
    Reply raw(const std::string& request) const;
    Reply get(const std::string& target, const std::string& extraHeaders = "") const;
    Reply post(const std::string& target, const std::string& contentType, const std::string& body,
               const std::string& extraHeaders = "") const;

    std::uint16_t port() const { return http_.port(); }
    kw::server::SessionStore& sessions() { return store_; }
    kw::server::ScriptPages& pages() { return *pages_; }
    bool restartRequested() const { return restart_; }

private:
    std::filesystem::path root_;
    kw::server::SessionStore store_;
    kw::server::SessionList list_;
    kw::script::TKwFunctionGroup group_;
    std::shared_ptr<kw::server::ScriptPages> pages_;
    kw::server::HttpServer http_;
    bool restart_ = false;
};

// A multipart/form-data body with boundary "KwTestBoundary".
struct FormField {
    FormField(std::string name, std::string value, std::string fileName = {})
        : name(std::move(name)), value(std::move(value)), fileName(std::move(fileName)) {}
    std::string name, value;
    std::string fileName;  // set: a file part
};
std::string multipartBody(const std::vector<FormField>& fields);
inline constexpr char kMultipartType[] = "multipart/form-data; boundary=KwTestBoundary";

}  // namespace testsupport
