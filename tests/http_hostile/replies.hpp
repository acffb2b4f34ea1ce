#pragma once
// Every reply a hostile client got, from the raw bytes received until the
// server closed the connection.
#include <cstddef>
#include <string_view>
#include <vector>

#include "kw/test_support/http_reply.hpp"

namespace kw::test {

struct Replies {
    std::vector<test_support::HttpReply> list;  // the whole replies at the start, in order
    std::size_t consumed = 0;                   // bytes they took; the rest did not parse
};

Replies repliesIn(std::string_view bytes);

// The reply says the connection closes after it.
bool closesConnection(const test_support::HttpReply& reply);

}  // namespace kw::test
