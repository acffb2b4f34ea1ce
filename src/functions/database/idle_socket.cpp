/*
 * Polls the socket with a zero timeout, so it never waits, and tests the closing flags before
 * pending input, since both can be set together.
 */
#include "functions/database/idle_socket.hpp"

#include <poll.h>

namespace kw::functions::database {

IdleSocket idleSocketState(int fd) noexcept {
    if (fd < 0) return IdleSocket::Closed;
    pollfd p{fd, short(POLLIN | POLLRDHUP), 0};
    int n = ::poll(&p, 1, 0);
    if (n < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) return IdleSocket::Closed;
    return n == 0 ? IdleSocket::Quiet : IdleSocket::HasInput;
}

}  // namespace kw::functions::database
