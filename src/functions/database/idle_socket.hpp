// The health check of an idle pooled connection's socket, without a round trip.
#pragma once

namespace kw::functions::database {

enum class IdleSocket { Quiet, HasInput, Closed };

// Quiet: nothing to read (the usual state of an idle connection); HasInput: the
// server sent something unasked (a notice, a closing error message); Closed: the
// peer closed its side or the socket failed.
IdleSocket idleSocketState(int fd) noexcept;

}  // namespace kw::functions::database
