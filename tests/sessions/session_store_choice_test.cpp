/*
 * Checks how the configured store name and address select a session store, and the exact texts
 * that refuse a bad one.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "kw/server/sessions/memory_session_store.hpp"
#include "kw/server/sessions/redis_session_store.hpp"
#include "kw/server/sessions/session_store_choice.hpp"

using namespace kw::server;

namespace {

// The text of the refusal, or an empty string when the configuration is accepted.
std::string refusal(const SessionConfig& c) {
    try {
        makeSessionStore(c, {});
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(SessionStoreChoice, StoreAndAddressDecideTheStore) {
    SessionConfig c;
    // An untouched configuration gives the memory store.
    EXPECT_TRUE(dynamic_cast<MemorySessionStore*>(makeSessionStore(c, {}).get()));
    // The capital letter is deliberate input: the name is matched ignoring case.
    c.store = u"Redis";
    c.address = u"127.0.0.1:1";  // nothing listens: the store is made all the same
    EXPECT_TRUE(dynamic_cast<RedisSessionStore*>(makeSessionStore(c, {}).get()));
    c.store = u"disk";
    EXPECT_EQ(refusal(c), "[Session] Store=disk: the store is memory or redis");
    c.store = u"redis";
    c.address = u"127.0.0.1:99999";
    EXPECT_EQ(refusal(c), "[Session] Address: the port of \"127.0.0.1:99999\" is not a number from 1 to 65535");
}

}  // namespace
