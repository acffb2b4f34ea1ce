// The TLS listener as [Srv] SslPort, SslCert and SslKey configure it.
#pragma once

#include <filesystem>
#include <optional>

#include "kw/host/server_config.hpp"
#include "kw/server/http/http_server.hpp"

namespace kw::server {

// None when SslPort is empty or 0. Relative file names are taken from the root.
// Throws KwError when SslPort is no port number or a file name is missing.
std::optional<TlsListenerOptions> tlsListenerOptions(const ServerConfig& config, const std::filesystem::path& root);

}  // namespace kw::server
