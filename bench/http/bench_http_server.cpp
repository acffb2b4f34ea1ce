// A stand-alone static file server for load runs: the listener with the file
// provider on one root folder, bound to 127.0.0.1.
//   kw_bench_http_server --root DIR [--port N] [--threads N]
// Prints "listening on PORT" once it accepts connections; SIGINT or SIGTERM
// stops it gracefully.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "kw/server/files/file_provider.hpp"
#include "kw/server/http/http_server.hpp"

int main(int argc, char** argv) {
    std::string root;
    unsigned port = 0, threads = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--root") root = argv[i + 1];
        else if (opt == "--port") port = unsigned(std::atoi(argv[i + 1]));
        else if (opt == "--threads") threads = unsigned(std::atoi(argv[i + 1]));
    }
    if (root.empty()) {
        std::fprintf(stderr, "usage: %s --root DIR [--port N] [--threads N]\n", argv[0]);
        return 2;
    }
    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    using namespace kw::server;
    auto files = std::make_shared<TFile_Provider>();
    FileProviderSettings settings;
    settings.serverRoot = std::filesystem::absolute(root).lexically_normal().string();
    files->Configure(settings);
    files->AddHost("*=" + settings.serverRoot);
    files->AddIndexPage("index.html");
    files->AddContentType("*=application/octet-stream");

    HttpServerOptions options;
    options.address = "127.0.0.1";
    options.port = std::uint16_t(port);
    options.ioThreads = threads;
    options.providers.push_back(files);
    HttpServer server;
    server.start(std::move(options));
    std::printf("listening on %u\n", server.port());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop(std::chrono::seconds(5));
    auto c = server.counters();
    std::printf("stopped: %lld requests, %lld bytes in, %lld bytes out\n", (long long)c.requests, (long long)c.bytesIn,
                (long long)c.bytesOut);
    return 0;
}
