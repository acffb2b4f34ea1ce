// HTTP over TLS against nginx on loopback, with a certificate authority the test
// makes and passes in through [HTTP] CABundle: TLS 1.2 and TLS 1.3 servers are
// reached, a certificate for another host and an authority the system does not
// know are refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "image_tools.hpp"
#include "module_fixture.hpp"

namespace kw::functions::http::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binds to port 0 so that the kernel picks an unused port, reads the number back, and closes the
// socket so nginx can bind it. The result is in host byte order.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Tells whether something listens on the loopback port by completing a plain TCP connect; no TLS
// handshake takes place.
bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The authority, two server certificates and an nginx with three TLS servers:
// TLS 1.2 only, TLS 1.3 only, and both with a certificate for another host.
class TlsPeers {
public:
    // Each step relies on the one before: the authority must exist before it can sign the server
    // certificates, and the ports must be chosen before writeConfig puts them in nginx.conf. If a
    // certificate step fails, ok_ is false and no process is started.
    TlsPeers() {
        dir_ = fs::temp_directory_path() / ("kw_tls_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
        const std::string d = dir_.string();
        // -nodes leaves the private keys unencrypted, so neither openssl nor nginx stops to ask
        // for a passphrase.
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        ok_ = sh("openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
                 "/ca.pem -days 2 -subj '/CN=Kwelbrix Test CA' -addext basicConstraints=critical,CA:TRUE"
                 " -addext keyUsage=critical,keyCertSign,cRLSign") &&
              serverCertificate("srv", "IP:127.0.0.1,DNS:localhost") && serverCertificate("wrong", "DNS:wrong.test");
        if (!ok_) return;
        tls12_ = freePort();
        tls13_ = freePort();
        wrongHost_ = freePort();
        writeConfig();
        pid_ = ::fork();
        // The child becomes nginx. If exec fails, _exit ends it without running the static
        // destructors and exit handlers copied from the test process.
        if (pid_ == 0) {
            ::execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(), nullptr);
            ::_exit(127);
        }
        // Polls for up to 100 rounds of 50 ms, about five seconds plus the connects. The loop also
        // ends when time runs out, so the ports are tested once more to set ok_.
        for (int i = 0; i < 100 && !(accepts(tls12_) && accepts(tls13_) && accepts(wrongHost_)); ++i)
            std::this_thread::sleep_for(50ms);
        ok_ = accepts(tls12_) && accepts(tls13_) && accepts(wrongHost_);
    }
    ~TlsPeers() {
        // pid_ is -1 when nothing was forked, and kill with -1 would signal every process the user
        // may signal. Waiting after SIGTERM reaps nginx and makes sure it has ended before its
        // directory is deleted.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool ok() const { return ok_; }
    std::string caBundle() const { return (dir_ / "ca.pem").string(); }
    std::string url(int port) const { return "https://127.0.0.1:" + std::to_string(port) + "/"; }
    int tls12() const { return tls12_; }
    int tls13() const { return tls13_; }
    int wrongHost() const { return wrongHost_; }

private:
    // The redirection is appended to the string and binds to its last command, so commands are
    // passed in one at a time.
    static bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
    // Makes a key and a signing request, then has the test authority sign it. The alternative
    // names go in through an extension file at the signing step; clients match the host against
    // them, so "srv" needs the IP entry for 127.0.0.1.
    bool serverCertificate(const std::string& name, const std::string& altNames) {
        const std::string d = dir_.string();
        writeBytes(dir_ / (name + ".ext"), "subjectAltName=" + altNames + "\n");
        return sh("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "/" + name +
                  ".key -out " + d + "/" + name + ".csr -subj '/CN=" + name + "'") &&
               sh("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
                  "/ca.key -CAcreateserial -days 2 -out " + d + "/" + name + ".pem -extfile " + d + "/" + name +
                  ".ext");
    }
    // With daemon and master process off, nginx serves from the forked process itself, so pid_ is
    // the one to signal. The log, pid and temporary paths all lie under dir_. Each server answers
    // with $ssl_protocol, the negotiated version, which the tests compare as the body.
    void writeConfig() const {
        const std::string d = dir_.string();
        auto server = [&](int port, const std::string& cert, const std::string& protocols) {
            return "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n    ssl_certificate " + d +
                   "/" + cert + ".pem;\n    ssl_certificate_key " + d + "/" + cert + ".key;\n    ssl_protocols " +
                   protocols + ";\n    location / { return 200 \"$ssl_protocol\"; }\n  }\n";
        };
        writeBytes(dir_ / "nginx.conf",
                   "daemon off;\nmaster_process off;\nerror_log " + d + "/error.log;\npid " + d +
                       "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                       "  client_body_temp_path " +
                       d + "/tmp;\n  proxy_temp_path " + d +
                       "/tmp;\n"
                       "  fastcgi_temp_path " +
                       d + "/tmp;\n  uwsgi_temp_path " + d +
                       "/tmp;\n"
                       "  scgi_temp_path " +
                       d + "/tmp;\n" + server(tls12_, "srv", "TLSv1.2") + server(tls13_, "srv", "TLSv1.3") +
                       server(wrongHost_, "wrong", "TLSv1.2 TLSv1.3") + "}\n");
    }

    fs::path dir_;
    bool ok_ = false;
    int tls12_ = 0, tls13_ = 0, wrongHost_ = 0;
    pid_t pid_ = -1;
};

// Built on first use and shared by the tests of this process; nginx is stopped when statics are
// destroyed at exit.
TlsPeers& peers() {
    static TlsPeers instance;
    return instance;
}

// Only the address varies between calls, so a different outcome comes from the server or the
// configured authority, not from the request.
std::vector<Value> get(const std::string& url) {
    return {T(url), T(""), T(""), T("GET"), I(5000), I(65001), I(65001), B(false), B(false)};
}

class TlsWithTestAuthority : public HttpModuleTest {
protected:
    // peers() runs while the base class argument is built, so the authority's file is made before
    // the module starts with its path.
    TlsWithTestAuthority() : HttpModuleTest("[HTTP]\nCABundle=" + peers().caBundle() + "\n") {}
    // A fatal failure in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(peers().ok()) << "openssl or nginx could not be set up"; }
};

// The third server's certificate comes from the same authority and it offers both protocol
// versions, so the host name is what gets it refused.
TEST_F(TlsWithTestAuthority, ReachesTls12AndTls13AndRefusesAnotherHost) {
    EXPECT_EQ(call(u"HTTP", get(peers().url(peers().tls12()))).text(), "TLSv1.2");
    EXPECT_EQ(call(u"HTTP", get(peers().url(peers().tls13()))).text(), "TLSv1.3");
    EXPECT_EQ(call(u"HTTP", get(peers().url(peers().wrongHost()))).error, "ES:HTTP:Connection failed!");
}

// Uses the default, empty SrvConfig.ini, so no CABundle is set.
class TlsWithSystemStore : public HttpModuleTest {
protected:
    void SetUp() override { ASSERT_TRUE(peers().ok()) << "openssl or nginx could not be set up"; }
};

// This is the TLS 1.3 server that the test above reaches with the bundle; without it the same
// request is refused.
TEST_F(TlsWithSystemStore, RefusesAnAuthorityTheSystemDoesNotKnow) {
    EXPECT_EQ(call(u"HTTP", get(peers().url(peers().tls13()))).error, "ES:HTTP:Connection failed!");
}

}  // namespace
}  // namespace kw::functions::http::testing
