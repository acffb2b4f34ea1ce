/*
 * Checks when the address in an X-Real-IP header replaces that of the connected peer. The header
 * counts only if the peer is in 127.x.x.x or, once a trusted list is given, matches one of its
 * patterns; otherwise the peer string comes back unchanged.
 */
#include "kw/server/routing/client_address.hpp"

#include <gtest/gtest.h>

namespace kw::server {
namespace {

TEST(ClientAddress, Table) {
    struct Case {
        const char* headers;
        const char* peer;
        std::vector<std::u16string> trusted;
        const char* expected;
    };
    const std::vector<std::u16string> none;
    // A value is read from right after a single blank, at most three digits a part and without a
    // range check, so 12.34.56.789999 yields 12.34.56.789. An unusable header line does not end
    // the search, and a pattern that does not compile matches no peer.
    const Case cases[] = {
        {"Host: a\r\nX-Real-IP: 1.2.3.4\r\n", "127.0.0.1", none, "1.2.3.4"},
        {"X-Real-IP: 1.2.3.4\r\n", "127.8.9.10", none, "1.2.3.4"},
        {"X-Real-IP: 1.2.3.4\r\n", "10.0.0.7", none, "10.0.0.7"},  // untrusted peer
        {"X-Real-IP: 1.2.3.4\r\n", "10.0.0.7", {u"^10\\.0\\.0\\.7$"}, "1.2.3.4"},
        {"X-Real-IP: 1.2.3.4\r\n", "127.0.0.1", {u"^10\\.0\\.0\\.7$"}, "127.0.0.1"},  // list replaces loopback
        {"X-Real-IP:  1.2.3.4\r\n", "127.0.0.1", none, "127.0.0.1"},                  // two blanks
        {"x-real-ip: 1.2.3.4\r\n", "127.0.0.1", none, "127.0.0.1"},                   // other spelling
        {"X-Real-IP: 1.2.3\r\n", "127.0.0.1", none, "127.0.0.1"},
        {"X-Real-IP: 1234.2.3.4\r\n", "127.0.0.1", none, "127.0.0.1"},
        {"X-Real-IP: 12.34.56.789999\r\n", "127.0.0.1", none, "12.34.56.789"},
        {"X-Real-IP: bad\r\nX-Real-IP: 5.6.7.8\r\n", "127.0.0.1", none, "5.6.7.8"},
        {"", "127.0.0.1", none, "127.0.0.1"},
        {"X-Real-IP: 1.2.3.4\r\n", "128.0.0.1", none, "128.0.0.1"},
        {"X-Real-IP: 1.2.3.4\r\n", "127.0.0.1x", none, "127.0.0.1x"},
        {"X-Real-IP: 1.2.3.4\r\n", "10.0.0.7", {u"(broken"}, "10.0.0.7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clientAddress(c.headers, c.peer, c.trusted), c.expected) << c.headers << c.peer;
}

TEST(ClientAddress, Loopback) {
    EXPECT_TRUE(isLoopbackV4("127.0.0.1"));
    EXPECT_TRUE(isLoopbackV4("127.255.255.254"));
    // 127 has to be the first part, not just any part.
    EXPECT_FALSE(isLoopbackV4("1.127.0.0"));
    EXPECT_FALSE(isLoopbackV4("::1"));
    EXPECT_FALSE(isLoopbackV4(""));
}

}  // namespace
}  // namespace kw::server
