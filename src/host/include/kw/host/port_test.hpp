// Whether the listening port is taken (on every IPv4 address or one), and the port number of a SrvPort text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kw::server {

// True when a TCP socket cannot be bound on all IPv4 addresses at port (with
// SO_REUSEADDR, so sockets in TIME_WAIT do not count as busy). False when the
// socket cannot be created.
bool PortTCPIsOpen(int port);
// The same test on one IPv4 address (dotted form); throws KwError when the text
// is no IPv4 address.
bool PortTCPIsOpen(int port, std::string_view ipv4);
// The port number of a SrvPort text; throws KwError("EConvertError",
// "'<text>' is not a valid integer value") when it is not an integer.
int portFromText(std::u16string_view text);

}  // namespace kw::server
