/*
 * Runs the Redis client against real server processes and checks its replies, its errors and how
 * it recovers. Apart from the address test, each test starts its own RedisServer, confirms that it
 * is running and builds a Client through optionsFor. Commands then go through Client::command or
 * Client::eval, and failures are read either as text through errorOf or by exception type. Several
 * tests end with another command on the same client, to show that a failure has not spoiled it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "kw/redis/client.hpp"
#include "kw/test_support/error_of.hpp"
#include "kw/test_support/redis_server.hpp"

namespace {

using kw::redis::Client;
using kw::redis::Options;
using kw::redis::ReplyError;
using kw::redis::Script;
using kw::redis::UnreachableError;
using kw::test_support::errorOf;
using kw::test_support::RedisServer;
using namespace std::chrono_literals;

// The address is taken from the running server, so the client reaches that very instance. The 300
// ms limit keeps the timeout test short, and that test expects the number in its message.
Options optionsFor(const RedisServer& server, std::string password = {}) {
    Options o;
    o.address = kw::redis::parseAddress(server.address());
    o.password = std::move(password);
    o.commandTimeout = 300ms;
    return o;
}

TEST(RedisAddress, ParsesHostAndPortAndRefusesBadOnes) {
    auto a = kw::redis::parseAddress("10.0.0.5:6380");
    EXPECT_EQ(a.host, "10.0.0.5");
    EXPECT_EQ(a.port, 6380);
    EXPECT_EQ(kw::redis::parseAddress("cache.local").port, 6379);
    // The refused ones are an empty text, a missing host, a missing port, the values just outside
    // 1 to 65535, and digits followed by something else.
    for (const char* bad : {"", ":6379", "host:", "host:0", "host:65536", "host:12x"})
        EXPECT_THROW(kw::redis::parseAddress(bad), std::invalid_argument) << bad;
}

TEST(RedisClient, ArgumentsAndRepliesAreBinarySafe) {
    RedisServer server;
    ASSERT_TRUE(server.running());
    Client client(optionsFor(server));
    // The length is given because a string built from the pointer alone would end at the inner
    // zero byte, after "a". The 11 bytes are the ten written ones and the literal's closing zero,
    // so the value ends in a zero byte as well.
    const std::string value("a\0b\r\nc \"d\"", 11);
    EXPECT_EQ(client.command({"SET", "k\r\n", value}).text, "OK");
    auto got = client.command({"GET", "k\r\n"});
    EXPECT_EQ(got.type, kw::redis::Reply::Type::String);
    EXPECT_EQ(got.text, value);
    EXPECT_TRUE(client.command({"GET", "missing"}).isNil());
    EXPECT_EQ(client.command({"INCRBY", "n", "41"}).integer, 41);
    // The empty argument must arrive as an item of its own; the list then has two items, not one.
    client.command({"RPUSH", "list", "x", ""});
    auto list = client.command({"LRANGE", "list", "0", "-1"});
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[1].text, "");
    // The key holds text that is no integer, so INCR gets an error reply. The client turns it into
    // an exception whose message begins with the server's address.
    EXPECT_NE(errorOf([&] {
                  client.command({"INCR", "k\r\n"});
              }).find("Redis " + server.address() + ": ERR"),
              std::string::npos);
    EXPECT_EQ(client.command({"PING"}).text, "PONG");  // an error reply leaves the connection usable
}

TEST(RedisClient, ScriptsRunByDigestAndFallBackToTheirSource) {
    RedisServer server;
    ASSERT_TRUE(server.running());
    Client client(optionsFor(server));
    Script script("return redis.call('SET', KEYS[1], ARGV[1])");
    EXPECT_EQ(script.sha1().size(), 40u);
    EXPECT_EQ(client.command({"SCRIPT", "EXISTS", script.sha1()}).items.at(0).integer, 0);
    client.eval(script, {"a"}, {"1"});  // unknown digest: sent as source, which loads it
    EXPECT_EQ(client.command({"SCRIPT", "EXISTS", script.sha1()}).items.at(0).integer, 1);
    client.eval(script, {"a"}, {"2"});
    EXPECT_EQ(client.command({"GET", "a"}).text, "2");
    // The server forgets the script while the client keeps its Script object. A client that relied
    // on having sent the source once would fail on the next line; it has to fall back again.
    client.command({"SCRIPT", "FLUSH"});
    client.eval(script, {"a"}, {"3"});
    EXPECT_EQ(client.command({"GET", "a"}).text, "3");
    // An error raised by the script itself must reach the caller with its own text, not be taken
    // for an unknown digest.
    EXPECT_NE(errorOf([&] { client.eval(Script("return redis.error_reply('no way')"), {}, {}); }).find("no way"),
              std::string::npos);
}

TEST(RedisClient, PasswordIsSentAndAWrongOneIsAReplyError) {
    RedisServer server("s3cret pass");
    ASSERT_TRUE(server.running());
    EXPECT_EQ(Client(optionsFor(server, "s3cret pass")).command({"PING"}).text, "PONG");
    std::string wrong = errorOf([&] { Client(optionsFor(server, "nope")).command({"PING"}); });
    EXPECT_NE(wrong.find("WRONGPASS"), std::string::npos) << wrong;
    // The error text may name the reason but must not repeat the password that was tried.
    EXPECT_EQ(wrong.find("nope"), std::string::npos);
    EXPECT_THROW(Client(optionsFor(server)).command({"GET", "x"}), ReplyError);  // NOAUTH
}

TEST(RedisClient, UnreachableWhileTheServerIsDownAndRecoversWhenItReturns) {
    RedisServer server;
    ASSERT_TRUE(server.running());
    Client client(optionsFor(server));
    // The client has been in use before the stop, so the failure below is met by a working client
    // and not only by one that never connected.
    for (int i = 0; i < 3; ++i) client.command({"PING"});
    server.stop();
    std::string down = errorOf([&] { client.command({"PING"}); });
    EXPECT_NE(down.find("Redis " + server.address() + ": "), std::string::npos) << down;
    // errorOf gives only the text, so the exception type is checked with a second command while
    // the server is still down.
    EXPECT_THROW(client.command({"PING"}), UnreachableError);
    ASSERT_TRUE(server.start());
    EXPECT_EQ(client.command({"PING"}).text, "PONG");

    // Connections pooled before a restart are stale; the first command after it
    // still succeeds (sent again on a new connection).
    server.stop();
    ASSERT_TRUE(server.start());
    EXPECT_EQ(client.command({"SET", "after", "restart"}).text, "OK");
}

TEST(RedisClient, ACommandWithoutAnswerTimesOut) {
    RedisServer server;
    ASSERT_TRUE(server.running());
    Client client(optionsFor(server));  // 300 ms
    // BLPOP on a missing list waits up to 2 seconds, well past the client's 300 ms, so the client
    // gives up first.
    std::string timedOut = errorOf([&] { client.command({"BLPOP", "nothing", "2"}); });
    EXPECT_NE(timedOut.find("no answer within 300 ms"), std::string::npos) << timedOut;
    // The late answer to BLPOP must not be read as the reply to this command, so the connection
    // that timed out cannot simply be used again.
    EXPECT_EQ(client.command({"PING"}).text, "PONG");
}

}  // namespace
