/*
 * Runs applyRange over a table of Range headers and file sizes and compares the decision, the byte
 * span and the Content-Range header it yields. Each row becomes a test of its own. The rows cover
 * open, suffix, reversed, malformed and oversized ranges.
 */
#include "byte_range.hpp"

#include <gtest/gtest.h>

namespace kw::server {
namespace {

using Kind = RangeAnswer::Kind;

// For rows that are not partial, start and length are fillers that the test does not compare.
struct Case {
    const char* header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t start, length;
    const char* name;  // Content-Range header name, "" for none
    const char* value;
};

class Range : public ::testing::TestWithParam<Case> {};

TEST_P(Range, Answer) {
    const Case& c = GetParam();
    RangeAnswer a = applyRange(c.header, c.size);
    EXPECT_EQ(a.kind, c.kind) << c.header;
    if (a.kind == Kind::partial) {
        EXPECT_EQ(a.start, c.start) << c.header;
        EXPECT_EQ(a.length, c.length) << c.header;
    }
    // The header is compared for every kind, and its name by case: suffix ranges such as "-100"
    // yield it in capitals, the others do not.
    EXPECT_EQ(a.headerName, c.name) << c.header;
    EXPECT_EQ(a.headerValue, c.value) << c.header;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Range,
    ::testing::Values(Case{"bytes=0-", 1000, Kind::partial, 0, 1000, "Content-Range", "bytes 0-999/1000"},
                      Case{"bytes=-100", 1000, Kind::partial, 900, 100, "CONTENT-RANGE", "bytes 900-999/1000"},
                      Case{"bytes=1500-", 1000, Kind::unsatisfiable, 0, 0, "Content-Range", "bytes */1000"},
                      Case{"bytes=1000-", 1000, Kind::unsatisfiable, 0, 0, "Content-Range", "bytes */1000"},
                      Case{"bytes=999-", 1000, Kind::partial, 999, 1, "Content-Range", "bytes 999-999/1000"},
                      Case{"bytes=5-4", 1000, Kind::unsatisfiable, 0, 0, "", ""},
                      Case{"bytes=5--3", 1000, Kind::unsatisfiable, 0, 0, "", ""},
                      Case{"items=0-10", 1000, Kind::whole, 0, 0, "", ""},
                      Case{"bytes 0-10", 1000, Kind::whole, 0, 0, "", ""},
                      Case{"bytes=-0", 1000, Kind::whole, 0, 0, "", ""},
                      Case{"bytes=-x", 1000, Kind::whole, 0, 0, "", ""},
                      Case{"bytes=-1", 1, Kind::partial, 0, 1, "CONTENT-RANGE", "bytes 0-0/1"},
                      Case{"bytes=+3-+4", 10, Kind::partial, 3, 2, "Content-Range", "bytes 3-4/10"},
                      // Numbers that do not fit a 64-bit integer read as "not a number".
                      Case{"bytes=0-99999999999999999999", 10, Kind::partial, 0, 10, "Content-Range", "bytes 0-9/10"},
                      Case{"bytes=99999999999999999999-", 10, Kind::partial, 0, 10, "Content-Range", "bytes 0-9/10"},
                      Case{"bytes=9223372036854775807-", 10, Kind::unsatisfiable, 0, 0, "Content-Range", "bytes */10"},
                      Case{"bytes=-9223372036854775807", 10, Kind::partial, 0, 10, "CONTENT-RANGE", "bytes 0-9/10"},
                      Case{"bytes=0-9223372036854775807", 10, Kind::partial, 0, 10, "Content-Range", "bytes 0-9/10"},
                      Case{"bytes=2-3,5-6", 10, Kind::partial, 2, 2, "Content-Range", "bytes 2-3/10"},
                      // The text is cut at its first "-": "7,1" is no number and reads as 0.
                      Case{"bytes=7,1-2", 10, Kind::partial, 0, 3, "Content-Range", "bytes 0-2/10"}));

}  // namespace
}  // namespace kw::server
