#include "kw/host/port_test.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kw/host/ini_file.hpp"
#include "kw/values/error.hpp"

namespace kw::server {

bool PortTCPIsOpen(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool busy = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(fd);
    return busy;
}

int portFromText(std::u16string_view text) {
    auto n = parseProfileInteger(text);
    if (!n || *n < INT32_MIN || *n > INT32_MAX)
        values::raise(std::string(values::kErrConvert), u"'" + std::u16string(text) + u"' is not a valid integer value");
    return static_cast<int>(*n);
}

}  // namespace kw::server
