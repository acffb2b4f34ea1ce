/*
 * Builds the session store named by the configuration, taking the event callbacks along, and turns
 * bad settings into std::invalid_argument messages that name the setting.
 */
#include "kw/server/sessions/session_store_choice.hpp"

#include <stdexcept>

#include "kw/server/sessions/memory_session_store.hpp"
#include "kw/server/sessions/redis_session_store.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {

std::unique_ptr<SessionStore> makeSessionStore(const SessionConfig& config, SessionStore::Events events) {
    using kw::values::utf16ToUtf8;
    // Names match without regard to ASCII case, and an empty one means memory, so only a non-empty
    // unknown name reaches the throw below.
    if (config.store.empty() || kw::values::asciiIEquals(config.store, u"memory"))
        return std::make_unique<MemorySessionStore>(std::move(events));
    if (!kw::values::asciiIEquals(config.store, u"redis"))
        throw std::invalid_argument("[Session] Store=" + utf16ToUtf8(config.store) + ": the store is memory or redis");
    RedisSessionOptions o;
    try {
        o.redis.address = kw::redis::parseAddress(utf16ToUtf8(config.address));
    } catch (const std::invalid_argument& e) {
        // Rethrown under the same type with the setting's name in front.
        throw std::invalid_argument("[Session] Address: " + std::string(e.what()));
    }
    o.redis.password = utf16ToUtf8(config.password);
    // One setting, timeoutMs, feeds both timeouts.
    o.redis.commandTimeout = std::chrono::milliseconds(config.timeoutMs);
    o.redis.connectTimeout = std::chrono::milliseconds(config.timeoutMs);
    o.prefix = utf16ToUtf8(config.prefix);
    o.lockExpiry = std::chrono::milliseconds(config.lockMs);
    return std::make_unique<RedisSessionStore>(std::move(o), std::move(events));
}

}  // namespace kw::server
