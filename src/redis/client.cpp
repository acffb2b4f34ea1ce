/*
 * Runs Redis commands for many threads over a pool used as a stack: the connection returned last
 * is taken first. The mutex guards only the idle list, so connecting and waiting for replies
 * happen outside it. eval() goes through command() and so shares its pooling and retry.
 */
#include "kw/redis/client.hpp"

#include <charconv>

#include "connection.hpp"

namespace kw::redis {

Address parseAddress(std::string_view text) {
    Address a;
    std::string_view host = text;
    // Splits at the last colon: "cache:6380" gives host "cache" and port 6380, while "cache" keeps
    // the default port.
    if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        std::string_view port = text.substr(colon + 1);
        int value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The end check rejects trailing characters, as in "6380x"; an empty port fails through
        // ec.
        if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
            throw std::invalid_argument("the port of \"" + std::string(text) + "\" is not a number from 1 to 65535");
        a.port = value;
    }
    if (host.find_first_not_of(" \t") == std::string_view::npos)
        throw std::invalid_argument("the address \"" + std::string(text) + "\" names no host");
    a.host = std::string(host);
    return a;
}

Client::Client(Options options)
    : options_(std::move(options)), name_(options_.address.host + ":" + std::to_string(options_.address.port)) {}

Client::~Client() = default;

std::unique_ptr<Connection> Client::take(bool& reused) {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            reused = true;
            return c;
        }
    }
    reused = false;
    return std::make_unique<Connection>(options_, name_);
}

void Client::giveBack(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    // When the pool is full the connection is not stored, and its destructor closes it.
    if (idle_.size() < options_.maxIdle) idle_.push_back(std::move(connection));
}

void Client::dropIdle() {
    // Declared before the lock so that it is destroyed after the unlock; closing the connections
    // then does not hold up other threads.
    std::vector<std::unique_ptr<Connection>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(idle_);
}

Reply Client::command(const std::vector<std::string_view>& args) {
    for (int attempt = 0;; ++attempt) {
        bool reused = false;
        auto connection = take(reused);
        try {
            Reply reply = connection->run(args);
            giveBack(std::move(connection));
            return reply;
        } catch (const ReplyError&) {
            if (connection->broken()) dropIdle();
            else giveBack(std::move(connection));
            throw;
        } catch (const UnreachableError&) {
            dropIdle();
            // The attempt test limits this to one repeat, even if the second take() finds another
            // pooled connection that has gone stale.
            if (!(reused && connection->closedByPeer() && attempt == 0)) throw;
        }
    }
}

Reply Client::eval(const Script& script, const std::vector<std::string_view>& keys,
                   const std::vector<std::string_view>& args) {
    // argv holds only views, so this string must live until the last command() call.
    const std::string keyCount = std::to_string(keys.size());
    std::vector<std::string_view> argv{"EVALSHA", script.sha1(), keyCount};
    argv.insert(argv.end(), keys.begin(), keys.end());
    argv.insert(argv.end(), args.begin(), args.end());
    try {
        return command(argv);
    } catch (const ReplyError& e) {
        // Connection::run puts ": " between the server name and the server's error text, so this
        // finds an error that starts with NOSCRIPT.
        if (std::string_view(e.what()).find(": NOSCRIPT") == std::string_view::npos) throw;
    }
    // EVAL takes the same key count, keys and arguments, so only the first two entries change.
    argv[0] = "EVAL";
    argv[1] = script.source();
    return command(argv);
}

}  // namespace kw::redis
