// The TLS listener over loopback, driven by curl and openssl s_client against a
// certificate made for the test: TLS 1.2 and 1.3 accepted and 1.1 refused,
// ALPN "http/1.1", a page and a static file (one block and many), close_notify,
// the handshake under the header time-out, the framing rules on the TLS stream,
// and the certificate files that stop the start.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kw/test_support/loopback_client.hpp"
#include "server_fixture.hpp"

namespace kw::test {
namespace {

struct CommandResult {
    int status = -1;
    std::string output;  // standard output and standard error
};

CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) result.output.append(block, n);
    result.status = ::pclose(pipe);
    return result;
}

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A self-signed P-256 certificate for localhost and its key.
void makeCertificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
    CommandResult made =
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
            quoted(key) + " -out " + quoted(cert));
    if (made.status != 0) throw std::runtime_error("openssl req failed: " + made.output);
}

class TlsListener : public ServerTest {
protected:
    void configure(kw::server::HttpServerOptions& options) override {
        makeCertificate(cert(), key());
        options.tls = kw::server::TlsListenerOptions{0, cert().string(), key().string()};
        options.limits.headerTimeout = std::chrono::milliseconds(400);
    }
    void SetUp() override {
        ServerTest::SetUp();
        site.write("res/hello.txt", "hello over tls");
        site.write("res/big.bin", offsetBytes(300000));  // several blocks of the TLS file path
        site.write("res/canary.txt", "CANARY");
    }

    std::filesystem::path cert() const { return site.root / "cert.pem"; }
    std::filesystem::path key() const { return site.root / "key.pem"; }
    std::string url(const std::string& path) const {
        return "https://localhost:" + std::to_string(server->tlsPort()) + path;
    }
    std::string curl(const std::string& arguments) const {
        return "curl -sS --max-time 10 --cacert " + quoted(cert()) +
               " --resolve localhost:" + std::to_string(server->tlsPort()) + ":127.0.0.1 " + arguments;
    }
    // Sends `bytes` over TLS with s_client and returns what came back until the
    // server closed.
    CommandResult sendRaw(const std::string& bytes, const std::string& options = "") const {
        const std::filesystem::path input = site.root / "request.bin";
        std::ofstream(input, std::ios::binary) << bytes;
        return run("{ timeout 10 openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(server->tlsPort()) +
                   " " + options + " < " + quoted(input) + " 2>/dev/null; }");
    }
};

TEST_F(TlsListener, ServesFilesAndPagesBesideThePlainListener) {
    ASSERT_NE(server->tlsPort(), 0);
    ASSERT_NE(server->tlsPort(), server->port());
    CommandResult small = run(curl(url("/hello.txt")));
    EXPECT_EQ(small.status, 0) << small.output;
    EXPECT_EQ(small.output, "hello over tls");

    const std::filesystem::path copy = site.root / "copy.bin";
    CommandResult big = run(curl("-o " + quoted(copy) + " " + url("/big.bin")));
    ASSERT_EQ(big.status, 0) << big.output;
    std::ifstream in(copy, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), offsetBytes(300000));

    // The script provider answers over TLS as on the plain port; two requests on
    // one connection show keep-alive.
    CommandResult page = run(curl("-w '|%{http_code}|%{num_connects}' " + url("/www/x") + " " + url("/hello.txt")));
    EXPECT_NE(page.output.find("hello over tls|200|0"), std::string::npos) << page.output;
    EXPECT_NE(page.output.find(R"({"result":"error","msg":"parameter error"}|200|1)"), std::string::npos);
    // An answer that closes the connection ends with close_notify, not a bare cut.
    std::ofstream(site.root / "close.txt") << "GET /hello.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    CommandResult closing =
        run("timeout 10 openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(server->tlsPort()) + " < " +
            quoted(site.root / "close.txt"));
    EXPECT_NE(closing.output.find("hello over tls"), std::string::npos) << closing.output;
    EXPECT_EQ(closing.output.find("unexpected eof"), std::string::npos) << closing.output;
    CommandResult plain =
        run("curl -sS --max-time 10 http://127.0.0.1:" + std::to_string(server->port()) + "/hello.txt");
    EXPECT_EQ(plain.output, "hello over tls");
}

TEST_F(TlsListener, SpeaksTls12And13OnlyWithAlpnHttp11) {
    struct Case {
        const char* option;
        bool accepted;
    };
    for (Case c : {Case{"-tls1_3", true}, Case{"-tls1_2", true}, Case{"-tls1_1", false}}) {
        CommandResult r = sendRaw("GET /hello.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                  std::string(c.option) + " -cipher DEFAULT@SECLEVEL=0 -alpn h2,http/1.1");
        EXPECT_EQ(r.output.find("hello over tls") != std::string::npos, c.accepted) << c.option << ": " << r.output;
    }
    CommandResult alpn =
        run("echo | timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(server->tlsPort()) +
            " -alpn h2,http/1.1");
    EXPECT_NE(alpn.output.find("ALPN protocol: http/1.1"), std::string::npos) << alpn.output;
    CommandResult h2only =
        run("echo | timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(server->tlsPort()) + " -alpn h2");
    EXPECT_EQ(h2only.output.find("ALPN protocol: h2"), std::string::npos) << h2only.output;
    EXPECT_NE(h2only.output.find("no application protocol"), std::string::npos) << h2only.output;
}

// The first cases of the plain listener's framing table, on the TLS stream: the
// request is refused and the canary behind it is never answered.
TEST_F(TlsListener, FramingRulesApply) {
    const std::string canary = "GET /canary.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        const char* status;
    };
    for (const Case& c : {
             Case{"te beside cl",
                  "POST /noext HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunk\r\nContent-Length: 3\r\n\r\nabc",
                  "HTTP/1.1 400"},
             Case{"te chunk alone", "POST /noext HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunk\r\n\r\n0\r\n\r\n",
                  "HTTP/1.1 501"},
             Case{"cl twice", "POST /noext HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 0\r\n\r\nabc",
                  "HTTP/1.1 400"},
         }) {
        CommandResult r = sendRaw(c.request + canary);
        EXPECT_EQ(r.output.find(c.status), 0u) << c.name << ": " << r.output;
        EXPECT_EQ(r.output.find("CANARY"), std::string::npos) << c.name;
    }
}

// A client that connects and never completes the handshake (or sends half of
// it) is cut off by the header time-out, as one that never sends a head.
TEST_F(TlsListener, StalledHandshakeIsClosedByTheHeaderTimeOut) {
    for (const std::string& start : {std::string(), std::string("\x16\x03\x01\x02\x00", 5)}) {
        test_support::LoopbackClient client(server->tlsPort());
        ASSERT_TRUE(client.connected());
        if (!start.empty()) client.send(start);
        auto rest = client.readUntilClosed(std::chrono::seconds(5));
        ASSERT_TRUE(rest) << "still open after 5 s";
        EXPECT_EQ(*rest, "");
    }
}

// What the watched answers heard: for each request to /wait, whether its client
// was reported gone before the answer's own wait of three seconds ran out.
struct WatchedAnswers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> gone;
    bool waitForAnswers(size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return gone.size() >= n; });
    }
};

// A TLS listener whose script provider watches the client while its answer runs
// on a worker, as script pages do with [Srv] StopOnDisconnect.
class TlsClientWatch : public TlsListener {
protected:
    void configure(kw::server::HttpServerOptions& options) override {
        TlsListener::configure(options);
        auto check = [](const kw::server::HttpRequest& request) {
            return request.path == "/wait" ? kw::server::CheckResult::Kind::accept
                                           : kw::server::CheckResult::Kind::leave;
        };
        auto provider = std::make_shared<kw::server::ScriptProvider>(check, nullptr, kw::server::ScriptResponseDraft{});
        provider->setRoutedAnswer([answers = answers_](kw::server::HttpRequest& request, std::string_view,
                                                       kw::server::BodyStream*, kw::server::ClientSignal* client) {
            auto raised = std::make_shared<bool>(false);
            if (client) {
                client->onRaise([answers, raised] {
                    std::lock_guard lock(answers->mutex);
                    *raised = true;
                    answers->changed.notify_all();
                });
            }
            std::unique_lock lock(answers->mutex);
            bool gone = answers->changed.wait_for(lock, std::chrono::seconds(3), [&] { return *raised; });
            answers->gone.push_back(gone);
            answers->changed.notify_all();
            lock.unlock();
            if (client) client->onRaise({});
            return kw::server::defaultJsonErrorDraft(request, {});
        });
        provider->setWatchClient(true);
        options.providers.push_back(provider);
    }
    std::shared_ptr<WatchedAnswers> answers_ = std::make_shared<WatchedAnswers>();

    // s_client fed by `input` (a shell command list), its output.
    CommandResult tlsClient(const std::string& input, const std::string& client) const {
        std::ofstream(site.root / "wait.txt") << "GET /wait HTTP/1.1\r\nHost: x\r\n\r\n";
        std::ofstream(site.root / "next.txt") << "GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n";
        // In a subshell of its own, which takes the note of a killed client.
        return run("( { " + input + "; } | " + client + " -connect 127.0.0.1:" + std::to_string(server->tlsPort()) +
                   " ) 2>/dev/null");
    }
};

// A TLS client that goes while its answer runs is heard of, whether it ends the
// session with close_notify or just drops the connection; one that stays and
// sends its next request meanwhile is not, and gets both answers.
TEST_F(TlsClientWatch, AnAnswerHearsOfATlsClientThatHasGone) {
    const std::string request = "cat " + quoted(site.root / "wait.txt");
    tlsClient(request + "; sleep 1", "timeout 10 openssl s_client -no_ign_eof");  // close_notify after 1 s
    ASSERT_TRUE(answers_->waitForAnswers(1));
    tlsClient(request + "; sleep 1.6", "timeout -s KILL 1.5 openssl s_client -quiet");  // killed after 1.5 s
    ASSERT_TRUE(answers_->waitForAnswers(2));
    CommandResult stays = tlsClient(request + "; sleep 0.3; cat " + quoted(site.root / "next.txt") + "; sleep 4",
                                    "timeout 6 openssl s_client -quiet -no_ign_eof");
    ASSERT_TRUE(answers_->waitForAnswers(3));
    std::lock_guard lock(answers_->mutex);
    EXPECT_EQ(answers_->gone, (std::vector<bool>{true, true, false}));
    EXPECT_NE(stays.output.find("parameter error"), std::string::npos) << stays.output;
    EXPECT_NE(stays.output.find("hello over tls"), std::string::npos) << stays.output;
}

TEST(TlsListenerStart, BadCertificateFilesStopTheStartNamingTheFile) {
    ServerRootFixture site;
    const auto cert = site.root / "cert.pem", key = site.root / "key.pem";
    const auto otherCert = site.root / "other.pem", otherKey = site.root / "other.key";
    makeCertificate(cert, key);
    makeCertificate(otherCert, otherKey);
    site.write("garbage.pem", "not a certificate");
    struct Case {
        const char* name;
        std::filesystem::path cert, key;
        std::string named;  // the file the message must name
    };
    for (const Case& c :
         {Case{"missing chain", site.root / "none.pem", key, (site.root / "none.pem").string()},
          Case{"missing key", cert, site.root / "none.key", (site.root / "none.key").string()},
          Case{"unreadable chain", site.root / "garbage.pem", key, (site.root / "garbage.pem").string()},
          Case{"key of another certificate", cert, otherKey, otherKey.string()}}) {
        kw::server::HttpServerOptions options;
        options.address = "127.0.0.1";
        options.ioThreads = 1;
        options.tls = kw::server::TlsListenerOptions{0, c.cert.string(), c.key.string()};
        kw::server::HttpServer server;
        try {
            server.start(std::move(options));
            ADD_FAILURE() << c.name << ": started";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << c.name << ": " << e.what();
        }
        EXPECT_FALSE(server.listening()) << c.name;
    }
}

}  // namespace
}  // namespace kw::test
