/*
 * Builds the temporary server root and runs a server on it inside the test process. The root holds
 * files to be served as well as SECRET files outside res/, so a test can recognise content that
 * should not come out. SetUp() fills the settings, prepares the file provider, lets configure()
 * adjust the options and only then starts the server. Log lines arrive through a callback and are
 * kept under a mutex, from which logLines() hands out copies.
 */
#include "server_fixture.hpp"

#include <unistd.h>

#include <cctype>
#include <fstream>
#include <random>

namespace kw::test {

namespace fs = std::filesystem;
using namespace kw::server;

// The values repeat every 251 bytes, so offset 250 holds 250 and offset 251 holds 0. As 251 is
// odd, blocks shifted by a power of two do not look alike.
std::string offsetBytes(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = char(i % 251);
    return s;
}

ServerRootFixture::ServerRootFixture() {
    std::random_device rd;
    // The process id and a random number keep test runs going on at the same time apart.
    root = fs::temp_directory_path() / ("kw-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(root);
    write("SrvConfig.ini", "[Srv]\nSECRET-CONFIG\n");
    write("secret.txt", "SECRET-ROOT");
    write("resources/secret.txt", "SECRET-SIBLING");
    write("res/a.txt", offsetBytes(1000));
    write("res/index.html", "<h1>home</h1>");
    write("res/docs/index.html", "docs index");
    write("res/empty.txt", "");
    write("res/noext", "plain");
    write("res/big.bin", offsetBytes((1 << 20) + 123));
    write("res/a+b.txt", "plus");
    write("res/space name.txt", "space");
    write("res/\xE4\xB8\xAD.txt", "utf8 name");
    write("pictures/p.png", "PNG-BYTES");
    write("cache/c.txt", "cached");
    write("linked/target.txt", "through a link");
    // The link lies inside res/ but its target does not.
    fs::create_symlink(root / "linked/target.txt", root / "res/link.txt");
}

ServerRootFixture::~ServerRootFixture() {
    std::error_code ec;
    // The error_code form does not throw on a file system error, which in a destructor would end
    // the program.
    fs::remove_all(root, ec);
}

void ServerRootFixture::write(const std::string& relative, const std::string& content) const {
    fs::path p = root / relative;
    fs::create_directories(p.parent_path());
    // An existing file is replaced, which lets a test put its own SrvConfig.ini over the default
    // one.
    std::ofstream(p, std::ios::binary) << content;
}

void ServerTest::SetUp() {
    settings.serverRoot = site.root.string();
    settings.cacheControl = 3600;
    settings.serverVer = "0.1";
    settings.log = [this](std::string_view line) {
        // Server threads may log while the test thread reads the lines.
        std::lock_guard lock(logMutex_);
        log_.emplace_back(line);
    };
    files = std::make_shared<TFile_Provider>();
    files->Configure(settings);
    for (const char* host : {"*=./res", "/img=.\\pictures", "/cache=./cache", "/self=."}) files->AddHost(host);
    files->AddIndexPage("index.html");
    for (const char* type : {".txt=text/plain", "html,htm=text/html", "png=image/png", "*=application/octet-stream"})
        files->AddContentType(type);

    ScriptResponseDraft scriptSettings;
    scriptSettings.serverVer = "0.1";
    // Takes the first segments holding a reserved name as a whole word.
    auto check = [](const HttpRequest& request) {
        std::string_view segment = firstPathSegment(request.path);
        auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        for (std::string_view name :
             {"health", "info", "restart", "www", "ask", "upfile", "upfile2", "upcache", "upfiles"})
            for (auto at = segment.find(name); at != std::string_view::npos; at = segment.find(name, at + 1)) {
                // Only whole words count: "info.json" matches "info", but "information" does not,
                // as a letter follows. "upfile2" needs its own entry because the digit is a word
                // character as well.
                std::size_t end = at + name.size();
                if ((at == 0 || !wordChar(segment[at - 1])) && (end == segment.size() || !wordChar(segment[end])))
                    return CheckResult::Kind::accept;
            }
        return CheckResult::Kind::leave;
    };

    HttpServerOptions options;
    options.address = "127.0.0.1";
    // With port 0 the system picks a free port, which port() reports after the start.
    options.port = 0;
    options.ioThreads = 2;
    configure(options);
    options.providers.push_back(std::make_shared<ScriptProvider>(check, scriptAnswer, scriptSettings));
    options.providers.push_back(files);
    server = std::make_unique<HttpServer>();
    server->start(std::move(options));
}

void ServerTest::TearDown() {
    // The log callback uses log_ and logMutex_, which are declared after server and so destroyed
    // before it; the server has to be stopped here, while they still exist.
    if (server) server->stop(std::chrono::milliseconds(1000));
}

std::vector<std::string> ServerTest::logLines() const {
    std::lock_guard lock(logMutex_);
    return log_;
}

}  // namespace kw::test
