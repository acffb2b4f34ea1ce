/*
 * Tests whether a TCP port is taken by trying to bind it, on all IPv4 addresses or on a given one,
 * and converts port text to a number. Both tests share bindFails, which closes its socket again
 * and never listens.
 */
#include "kw/host/port_test.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kw/host/ini_file.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {

namespace {

// A refused bind counts as busy whatever its reason, but failure to create the socket gives false.
// SO_REUSEADDR keeps old connections in TIME_WAIT from making a free port look taken.
bool bindFails(int port, in_addr address) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = address;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool busy = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(fd);
    return busy;
}

}  // namespace

bool PortTCPIsOpen(int port) {
    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    return bindFails(port, any);
}

bool PortTCPIsOpen(int port, std::string_view ipv4) {
    in_addr address{};
    std::string text(ipv4);
    // inet_pton needs terminated text, hence the copy, and takes numeric addresses only:
    // "localhost" raises.
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        values::raise(u"'" + values::utf8ToUtf16(text) + u"' is not a valid IPv4 address");
    return bindFails(port, address);
}

int portFromText(std::u16string_view text) {
    auto n = parseProfileInteger(text);
    if (!n || *n < INT32_MIN || *n > INT32_MAX)
        values::raise(std::string(values::kErrConvert),
                      u"'" + std::u16string(text) + u"' is not a valid integer value");
    return static_cast<int>(*n);
}

}  // namespace kw::server
