#include "page_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "kw/functions/common/common_functions.hpp"
#include "kw/host/server_config.hpp"
#include "kw/host/zlib_stream.hpp"
#include "kw/server/pages/script_pipeline.hpp"

namespace testsupport {

namespace fs = std::filesystem;
using namespace kw::server;

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

PageServer::PageServer(const std::string& configIni) {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("kw-pages-e2e-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_ / "Script");
    fs::create_directories(root_ / "res");
    write("SrvConfig.ini", configIni);
    ServerConfig cfg = loadServerConfig(root_, ConfigLoad::ReadOnly);

    kw::functions::registerCommonFunctions(group_);
    // What the running server would report; the rest comes from the configuration.
    PageServices s;
    s.functions = &group_;
    s.serverVer = "0.1";
    s.sessions = &store_;
    s.sessionList = &list_;
    s.openConnections = [this] { return http_.counters().connections; };
    s.requestRestart = [this] { restart_ = true; };
    ScriptPipeline pipeline = buildScriptPipeline(root_, cfg, std::move(s));
    pages_ = std::move(pipeline.pages);

    HttpServerOptions opts;
    opts.address = "127.0.0.1";
    opts.port = 0;
    opts.ioThreads = 2;
    opts.providers.push_back(std::move(pipeline.provider));
    http_.start(std::move(opts));
}

PageServer::~PageServer() {
    http_.stop(std::chrono::milliseconds(2000));
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void PageServer::write(const std::string& relative, const std::string& content) const {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

bool PageServer::exists(const std::string& relative) const { return fs::exists(root_ / relative); }

std::string PageServer::read(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Reply PageServer::raw(const std::string& request) const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connect");
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += std::size_t(n);
    }
    std::string in;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, std::size_t(n));
    }
    ::close(fd);

    Reply r;
    std::size_t headEnd = in.find("\r\n\r\n");
    if (headEnd == std::string::npos) return r;
    std::istringstream head(in.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    if (line.size() >= 12) {
        r.status = std::stoi(line.substr(9, 3));
        r.reason = line.substr(13);
        if (!r.reason.empty() && r.reason.back() == '\r') r.reason.pop_back();
    }
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace(lower(line.substr(0, colon)), value);
    }
    r.body = in.substr(headEnd + 4);
    if (lower(r.header("content-encoding")) == "gzip") {
        r.gzipped = true;
        r.body = zlibDecompress(r.body, true);
    }
    return r;
}

Reply PageServer::get(const std::string& target, const std::string& extraHeaders) const {
    return raw("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders + "\r\n");
}

Reply PageServer::post(const std::string& target, const std::string& contentType, const std::string& body,
                       const std::string& extraHeaders) const {
    return raw("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: " +
               contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders +
               "\r\n" + body);
}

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
