/*
 * Cuts the raw bytes a client received into replies, parsing each from where the last one ended,
 * until a parse does not yield a complete one.
 */
#include "replies.hpp"

namespace kw::test {

Replies repliesIn(std::string_view bytes) {
    Replies r;
    for (;;) {
        test_support::ReplyParse parsed = test_support::parseReply(bytes.substr(r.consumed));
        if (parsed.outcome != test_support::ReplyParse::Outcome::complete) return r;
        r.consumed += parsed.consumed;
        r.list.push_back(std::move(parsed.reply));
    }
}

bool closesConnection(const test_support::HttpReply& reply) { return reply.header("connection") == "close"; }

}  // namespace kw::test
