/*
 * Feeds request heads to HeadScanner and checks the verdict and length it reports. Each case is
 * scanned whole first, and that result is then the standard for the same bytes arriving in two
 * pieces. The cases sit on both sides of the size limits and cover bad line ends, folded lines and
 * missing parts.
 */
#include "head_scanner.hpp"

#include <gtest/gtest.h>

namespace kw::server {
namespace {

using Kind = HeadScan::Kind;

struct Case {
    const char* name;
    std::string bytes;
    Kind kind;
};

// The limits are 100 bytes for the request line and 60 for the fields. "GET /" with 86 letters and
// " HTTP/1.1" makes 5 + 86 + 9 = 100 and passes, so the line end is not counted; 87 letters fail.
// For a field named X, a 55-byte value passes and 56 fails, while blanks around the value are
// free.
HeadScan scanWhole(std::string_view bytes) {
    HeadScanner scanner(100, 60);
    return scanner.scan(bytes);
}

// The head arrives in two pieces, split at every byte: each split must give
// the verdict that the whole gives, at the same length.
TEST(HeadScanner, SameVerdictAtEverySplitPoint) {
    const std::string fields = "Host: x\r\nX-A: \t v  w \t\r\n";  // counted 7 + 4 + 4 + 6 = 21 bytes
    const std::vector<Case> cases = {
        {"complete", "GET /a?b HTTP/1.1\r\n" + fields + "\r\nGET /next", Kind::complete},
        {"no fields", "GET / HTTP/1.0\r\n\r\n", Kind::complete},
        {"fields at their limit", "GET / HTTP/1.1\r\nX: " + std::string(55, 'v') + "\r\n\r\n", Kind::complete},
        {"fields past their limit", "GET / HTTP/1.1\r\nX: " + std::string(56, 'v') + "\r\n\r\n", Kind::garbage},
        {"white space not counted", "GET / HTTP/1.1\r\nX:   " + std::string(55, 'v') + "    \r\n\r\n", Kind::complete},
        {"request line at its limit", "GET /" + std::string(86, 'a') + " HTTP/1.1\r\n\r\n", Kind::complete},
        {"request line past its limit", "GET /" + std::string(87, 'a') + " HTTP/1.1\r\n\r\n", Kind::garbage},
        {"folded line", "GET / HTTP/1.1\r\nA: 1\r\n 2\r\n\r\n", Kind::malformed},
        {"bare cr", "GET / HTTP/1.1\r\nA: 1\r2\r\n\r\n", Kind::malformed},
        {"bare lf", "GET / HTTP/1.1\nA: 1\n\n", Kind::malformed},
        {"space before colon", "GET / HTTP/1.1\r\nA : 1\r\n\r\n", Kind::malformed},
        {"line without colon", "GET / HTTP/1.1\r\nA 1\r\n\r\n", Kind::garbage},
        {"no version", "GET /\r\n\r\n", Kind::garbage},
        {"bad method", "\x16\x03\x01", Kind::garbage},
        {"incomplete", "GET / HTTP/1.1\r\nHost: x\r\n", Kind::needMore},
    };
    for (const Case& c : cases) {
        const HeadScan whole = scanWhole(c.bytes);
        ASSERT_EQ(whole.kind, c.kind) << c.name;
        for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
            // A new scanner for each split, with the same limits as scanWhole, so that nothing
            // carries over from the previous split.
            HeadScanner scanner(100, 60);
            HeadScan first = scanner.scan(std::string_view(c.bytes).substr(0, split));
            // The second call gets the whole buffer from its start, not just the new bytes. A
            // verdict other than needMore on the first piece is final and must already equal the
            // one for the whole.
            HeadScan result = first.kind == Kind::needMore ? scanner.scan(c.bytes) : first;
            ASSERT_EQ(result.kind, whole.kind) << c.name << " split at " << split;
            ASSERT_EQ(result.length, whole.length) << c.name << " split at " << split;
        }
    }
    // The length ends after the blank line, so the start of a following request in the same buffer
    // is not included.
    EXPECT_EQ(scanWhole(cases[0].bytes).length, cases[0].bytes.size() - std::string("GET /next").size());
}

}  // namespace
}  // namespace kw::server
