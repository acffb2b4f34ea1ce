// A real listener on a loopback port with the script provider as the server
// builds it and a temporary server root, for end-to-end tests of pages and
// endpoints.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "kw/script/registry.hpp"
#include "kw/server/http/http_server.hpp"
#include "kw/server/pages/script_pages.hpp"
#include "kw/server/sessions/memory_session_store.hpp"
#include "kw/test_support/http_reply.hpp"

namespace testsupport {

// The content types script pages answer with.
inline constexpr char kHtml[] = "text/html;Charset=UTF-8";
inline constexpr char kJson[] = "application/json;Charset=UTF-8";

// A reply as the page tests read it: a gzip body arrives decompressed.
struct Reply : kw::test_support::HttpReply {
    bool gzipped = false;  // the body came with "Content-Encoding: gzip"
};

class PageServer {
public:
    // configIni: the SrvConfig.ini text; moreFunctions registers functions beside
    // the common ones (another module's).
    // rootParent: where the temporary server root is made (default: the system's
    // temporary folder).
    explicit PageServer(const std::string& configIni = "[Srv]\n",
                        const std::function<void(kw::script::TKwFunctionGroup&)>& moreFunctions = {},
                        const std::filesystem::path& rootParent = {});
    ~PageServer();

    const std::filesystem::path& root() const { return root_; }
    // Writes a file below the server root (folders created).
    void write(const std::string& relative, const std::string& content) const;
    bool exists(const std::string& relative) const;
    std::string read(const std::string& relative) const;

    // The loopback client side: each sends request bytes on a connection of its
    // own and reads the reply; status 0 when none came.
    Reply raw(const std::string& request) const;
    Reply get(const std::string& target, const std::string& extraHeaders = "") const;
    Reply post(const std::string& target, const std::string& contentType, const std::string& body,
               const std::string& extraHeaders = "") const;

    std::uint16_t port() const { return http_.port(); }
    kw::server::SessionStore& sessions() { return store_; }
    kw::server::ScriptPages& pages() { return *pages_; }
    bool restartRequested() const { return restart_; }
    // The page runs in progress (the server's stop cancels those still going).
    kw::server::PageRuns& runs() { return *runs_; }

private:
    std::filesystem::path root_;
    kw::server::MemorySessionStore store_;
    kw::server::SessionList list_;
    kw::script::TKwFunctionGroup group_;
    std::shared_ptr<kw::server::PageRuns> runs_ = std::make_shared<kw::server::PageRuns>();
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
