/*
 * Wraps one blocking hiredis context and turns its replies into plain Reply values. run() sends a
 * command, throws if the reply is or contains an error, and otherwise deep-copies it before the
 * hiredis reply is freed. Transport failures go through fail(), which records whether the peer
 * closed the connection; the client reads that to decide on a retry.
 */
#include "connection.hpp"

#include <hiredis/hiredis.h>

#include <sys/time.h>
#include <cerrno>
#include <cstring>

namespace kw::redis {

namespace {

// Splits into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
timeval toTimeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = time_t(ms.count() / 1000);
    tv.tv_usec = suseconds_t((ms.count() % 1000) * 1000);
    return tv;
}

Reply copyReply(const redisReply& r) {
    Reply out;
    switch (r.type) {
        case REDIS_REPLY_STATUS:
        case REDIS_REPLY_STRING:
            out.type = r.type == REDIS_REPLY_STATUS ? Reply::Type::Status : Reply::Type::String;
            // Copied by length, so zero bytes inside the text survive.
            out.text.assign(r.str, r.len);
            break;
        case REDIS_REPLY_INTEGER:
            out.type = Reply::Type::Integer;
            out.integer = r.integer;
            break;
        case REDIS_REPLY_ARRAY:
            out.type = Reply::Type::Array;
            out.items.reserve(r.elements);
            // Recurses, so nested arrays keep their shape.
            for (size_t i = 0; i < r.elements; ++i) out.items.push_back(copyReply(*r.element[i]));
            break;
        default: break;  // nil
    }
    return out;
}

// The first error reply inside r (scripts may return nested errors), or null.
const redisReply* findError(const redisReply& r) {
    if (r.type == REDIS_REPLY_ERROR) return &r;
    if (r.type != REDIS_REPLY_ARRAY) return nullptr;
    for (size_t i = 0; i < r.elements; ++i)
        if (const redisReply* e = findError(*r.element[i])) return e;
    return nullptr;
}

struct ReplyFree {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};

}  // namespace

// name is kept by reference and must outlive the connection. The client passes its own name_,
// which is declared before the pool and so destroyed after it.
Connection::Connection(const Options& options, const std::string& name)
    : name_(name), timeoutMs_(options.commandTimeout.count()) {
    context_ =
        redisConnectWithTimeout(options.address.host.c_str(), options.address.port, toTimeval(options.connectTimeout));
    if (!context_) throw UnreachableError("Redis " + name_ + ": not reachable: out of memory");
    if (context_->err) {
        // errstr lives inside the context, so it is copied before the context is freed.
        std::string reason = context_->errstr;
        redisFree(context_);
        context_ = nullptr;
        throw UnreachableError("Redis " + name_ + ": not reachable: " + reason);
    }
    if (redisSetTimeout(context_, toTimeval(options.commandTimeout)) != REDIS_OK) fail("setting the time-out");
    redisEnableKeepAlive(context_);
    if (!options.password.empty()) {
        try {
            run({"AUTH", options.password});
        } catch (...) {
            // The destructor does not run when a constructor throws, so the context is freed here.
            redisFree(context_);
            throw;
        }
    }
}

Connection::~Connection() {
    if (context_) redisFree(context_);
}

bool Connection::broken() const noexcept { return !context_ || context_->err != 0; }

// Turns the context's error state into an UnreachableError. Call it right after the failing
// hiredis call, because it also reads errno.
void Connection::fail(std::string_view doing) {
    const int code = context_->err;
    // Saved before building the message, which may change errno.
    const int sysErrno = errno;
    closedByPeer_ = code == REDIS_ERR_EOF || (code == REDIS_ERR_IO && (sysErrno == ECONNRESET || sysErrno == EPIPE));
    // A passed socket time-out shows up as an I/O error with EAGAIN or EWOULDBLOCK. closedByPeer_
    // is false in that case, so the client does not send the command again.
    if (code == REDIS_ERR_IO && (sysErrno == EAGAIN || sysErrno == EWOULDBLOCK))
        throw UnreachableError("Redis " + name_ + ": no answer within " + std::to_string(timeoutMs_) + " ms");
    throw UnreachableError("Redis " + name_ + ": connection lost " + std::string(doing) + ": " + context_->errstr);
}

Reply Connection::run(const std::vector<std::string_view>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    argv.reserve(args.size());
    lengths.reserve(args.size());
    for (std::string_view a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    // Keeps an errno left by earlier work from being taken for the cause of a failure in this
    // command.
    errno = 0;
    std::unique_ptr<redisReply, ReplyFree> reply(
        static_cast<redisReply*>(redisCommandArgv(context_, int(argv.size()), argv.data(), lengths.data())));
    if (!reply) fail("during a command");
    // The reply has been read completely by now, so throwing leaves the connection ready for the
    // next command.
    if (const redisReply* error = findError(*reply))
        throw ReplyError("Redis " + name_ + ": " + std::string(error->str, error->len));
    return copyReply(*reply);
}

}  // namespace kw::redis
