// Serves the script pages of a server root on a loopback port for load runs.
//   kw_bench_pages_server --root DIR [--threads N]
// Prints "listening on <port>" once it accepts connections; runs until killed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "kw/functions/common/common_functions.hpp"
#include "kw/host/server_config.hpp"
#include "kw/host/server_state.hpp"
#include "kw/server/http/http_server.hpp"
#include "kw/server/pages/script_pages.hpp"
#include "kw/server/response/script_provider.hpp"
#include "kw/values/utf.hpp"

using namespace kw::server;

int main(int argc, char** argv) {
    std::string root = ".";
    unsigned threads = 0;
    // Options come in name and value pairs: i + 1 < argc guarantees that argv[i + 1] exists, a
    // last name without a value is ignored, and unknown pairs are skipped.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--root")) root = argv[i + 1];
        else if (!std::strcmp(argv[i], "--threads")) threads = unsigned(std::atoi(argv[i + 1]));
    }
    std::filesystem::path rootPath = std::filesystem::absolute(root);
    ServerConfig cfg = loadServerConfig(rootPath, ConfigLoad::ReadOnly);
    auto state = std::make_shared<ServerState>();
    state->root = rootPath;
    state->config = cfg;
    // Published before the listener starts, so no request can arrive ahead of it.
    publishServerState(state);

    // The group, sessions and list are handed over as raw pointers; as locals of main declared
    // before pages and http, they are destroyed after both.
    kw::script::TKwFunctionGroup group;
    kw::functions::registerCommonFunctions(group);
    SessionStore sessions;
    SessionList list;
    PageServices s;
    s.functions = &group;
    s.routing.root = rootPath;
    s.routing.scriptDirs = cfg.scriptDirs;
    s.routing.indexPages = cfg.indexPages;
    s.hostLines = cfg.hosts;
    s.uploadLine = cfg.upload;
    s.gzip = cfg.gzip;
    s.sessions = &sessions;
    s.sessionList = &list;
    // Copied out before s is moved into pages, because the check below still needs the routing.
    RoutingConfig routing = s.routing;
    ScriptPages pages(std::move(s));

    // Holds its own copy of routing; only Accept takes the request, and every other outcome leaves
    // it to other providers.
    auto check = [routing](const HttpRequest& r) {
        ScriptCheck c = KwDPCheckRequest(routing, false, kw::values::utf8ToUtf16(r.peerAddress), r.path);
        return c.outcome == CheckOutcome::Accept ? CheckResult::Kind::accept : CheckResult::Kind::leave;
    };
    HttpServerOptions opts;
    opts.address = "127.0.0.1";
    // Port 0 lets the system pick a free port, which is why the line printed below asks
    // http.port() for the number.
    opts.port = 0;
    opts.ioThreads = threads;
    // The answer callback refers to pages without owning it, so pages has to live until the server
    // has stopped.
    opts.providers.push_back(std::make_shared<ScriptProvider>(
        check, [&pages](HttpRequest& r) { return pages.answer(r); }, ScriptResponseDraft{}));
    HttpServer http;
    http.start(std::move(opts));
    std::printf("listening on %u\n", unsigned(http.port()));
    // Output to a pipe is buffered, and main blocks soon after; without the flush, a load script
    // waiting for the port would not see it.
    std::fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    sigwait(&set, &sig);
    http.stop(std::chrono::milliseconds(1000));
    return 0;
}
