// The session store that [Session] asks for (kw/host/server_config.hpp).
#pragma once

#include <memory>

#include "kw/host/server_config.hpp"
#include "kw/server/sessions/session_store.hpp"

namespace kw::server {

// "memory" (any case) or "redis"; std::invalid_argument, with a message naming
// the key, for another Store or an Address that is no "host[:port]". Connects to
// nothing yet: a Redis server that is away makes the session operations fail,
// not the start.
std::unique_ptr<SessionStore> makeSessionStore(const SessionConfig& config, SessionStore::Events events);

}  // namespace kw::server
