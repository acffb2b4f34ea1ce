/*
 * Turns the SSL settings into listener options, or into nothing when TLS is not wanted. A blank
 * port or port 0 means no TLS; once a port is set, a wrong number or a missing file name raises an
 * error.
 */
#include "kw/server/core/tls_settings.hpp"

#include "kw/host/paths.hpp"
#include "kw/host/port_test.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {

namespace {

std::string fileUnderRoot(const std::filesystem::path& root, std::u16string_view key, const std::u16string& name) {
    // A name of only blanks and tabs counts as missing.
    if (name.find_first_not_of(u" \t") == std::u16string::npos)
        values::raise(u"[Srv] " + std::u16string(key) + u" must name a file when SslPort is set");
    std::u16string path = getPath(root, name);
    // Drops one trailing slash, so "/certs/a.pem/" becomes "/certs/a.pem"; the size test keeps a
    // bare "/" from becoming empty.
    if (path.size() > 1 && path.back() == u'/') path.pop_back();
    return values::utf16ToUtf8(path);
}

}  // namespace

std::optional<TlsListenerOptions> tlsListenerOptions(const ServerConfig& config, const std::filesystem::path& root) {
    if (config.sslPort.find_first_not_of(u" \t") == std::u16string::npos) return std::nullopt;
    const int port = portFromText(config.sslPort);
    if (port == 0) return std::nullopt;
    // Must precede the 16-bit cast, which would turn 65979 into 443.
    if (port < 0 || port > 65535) values::raise(u"'" + config.sslPort + u"' is not a valid SSL port number");
    TlsListenerOptions tls;
    tls.port = static_cast<std::uint16_t>(port);
    tls.certificateChainFile = fileUnderRoot(root, u"SslCert", config.sslCert);
    tls.keyFile = fileUnderRoot(root, u"SslKey", config.sslKey);
    return tls;
}

}  // namespace kw::server
