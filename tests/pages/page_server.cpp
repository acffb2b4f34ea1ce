/*
 * Builds a temporary server root, assembles the script provider from the configuration in it and
 * puts that behind a real HTTP listener, so tests can send requests over loopback and look at the
 * files that result. The order in the constructor counts: folders and configuration text, then
 * functions and pipeline, then the listener, which starts last. The destructor goes the other way
 * and deletes the root at the end. Requests made with get and post are only assembled as text
 * there; raw does the exchange and unpacks a gzip body.
 */
#include "page_server.hpp"

#include <fstream>
#include <random>
#include <sstream>

#include "kw/functions/common/common_functions.hpp"
#include "kw/host/server_config.hpp"
#include "kw/host/zlib_stream.hpp"
#include "kw/server/pages/script_pipeline.hpp"
#include "kw/test_support/loopback_client.hpp"

namespace testsupport {

namespace fs = std::filesystem;
using namespace kw::server;

PageServer::PageServer(const std::string& configIni,
                       const std::function<void(kw::script::TKwFunctionGroup&)>& moreFunctions,
                       const fs::path& rootParent) {
    std::random_device rd;
    root_ = (rootParent.empty() ? fs::temp_directory_path() : rootParent) /
            ("kw-pages-e2e-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_ / "Script");
    fs::create_directories(root_ / "res");
    // The configuration is loaded from this folder on the next line, so the text has to be on disk
    // first.
    write("SrvConfig.ini", configIni);
    ServerConfig cfg = loadServerConfig(root_, ConfigLoad::ReadOnly);

    kw::functions::registerCommonFunctions(group_);
    if (moreFunctions) moreFunctions(group_);
    // What the running server would report; the rest comes from the configuration.
    PageServices s;
    // The services hold addresses of members and callbacks that capture this, so they are good
    // only while this object lives at the same address.
    s.functions = &group_;
    s.serverVer = "0.1";
    s.sessions = &store_;
    s.sessionList = &list_;
    s.openConnections = [this] { return http_.counters().connections; };
    s.requestRestart = [this] { restart_ = true; };
    s.runs = runs_;
    ScriptPipeline pipeline = buildScriptPipeline(root_, cfg, std::move(s));
    // Kept beside the provider given to the listener, so that tests can also call the pages
    // directly through pages().
    pages_ = std::move(pipeline.pages);

    HttpServerOptions opts;
    opts.address = "127.0.0.1";
    // Port 0 lets the system pick a free port, so several servers can run at once; port() tells
    // which one it was.
    opts.port = 0;
    opts.ioThreads = 2;
    opts.providers.push_back(std::move(pipeline.provider));
    http_.start(std::move(opts));
}

PageServer::~PageServer() {
    http_.stop(std::chrono::milliseconds(2000));
    // As the server's stop does: runs still going end before what they use goes.
    runs_->cancelAll();
    runs_->waitEnded(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    // With an error code remove_all reports a failure instead of throwing, which in a destructor
    // would end the process.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void PageServer::write(const std::string& relative, const std::string& content) const {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

bool PageServer::exists(const std::string& relative) const { return fs::exists(root_ / relative); }

// A missing file reads as an empty string, just like an empty one; exists tells them apart.
std::string PageServer::read(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- The loopback client side: requests out, replies parsed ----

namespace {

bool isGzip(std::string coding) {
    for (char& c : coding) c = char(std::tolower(static_cast<unsigned char>(c)));
    return coding == "gzip";
}

}  // namespace

Reply PageServer::raw(const std::string& request) const {
    Reply r;
    auto reply = kw::test_support::exchangeOnce(port(), request, std::chrono::seconds(30));
    if (!reply) return r;
    static_cast<kw::test_support::HttpReply&>(r) = std::move(*reply);
    if (isGzip(r.header("content-encoding"))) {
        r.gzipped = true;
        // Only the body is replaced: the headers stay as received, so Content-Encoding still says
        // gzip.
        r.body = zlibDecompress(r.body, true);
    }
    return r;
}

Reply PageServer::get(const std::string& target, const std::string& extraHeaders) const {
    // extraHeaders is inserted as it stands, so each header line in it must bring its own line
    // end.
    return raw(kw::test_support::requestHead(target, "Connection: close\r\n" + extraHeaders, "GET", "127.0.0.1"));
}

Reply PageServer::post(const std::string& target, const std::string& contentType, const std::string& body,
                       const std::string& extraHeaders) const {
    std::string headers = "Connection: close\r\nContent-Type: " + contentType +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders;
    return raw(kw::test_support::requestHead(target, headers, "POST", "127.0.0.1") + body);
}

// Names and values go in unescaped, so a value must not contain the boundary line. An empty list
// gives just the closing line.
std::string multipartBody(const std::vector<FormField>& fields) {
    std::string out;
    for (const auto& f : fields) {
        out += "--KwTestBoundary\r\nContent-Disposition: form-data; name=\"" + f.name + "\"";
        if (!f.fileName.empty()) out += "; filename=\"" + f.fileName + "\"\r\nContent-Type: application/octet-stream";
        out += "\r\n\r\n" + f.value + "\r\n";
    }
    return out + "--KwTestBoundary--\r\n";
}

}  // namespace testsupport
