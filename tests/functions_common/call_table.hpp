// One row of a table of calls: the function, its arguments, and what must come back.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "call_helpers.hpp"

namespace kw::functions::testing {

// Selects which view of the Outcome checkCase compares with expected: text(), json() or the raised
// message.
enum class Expect { Text, Json, Error };

// An aggregate, so a table row may stop after expected; kind then keeps its default and is left
// unchecked.
struct CallCase {
    const char* name;
    std::vector<Value> args;
    Expect expect;
    std::string expected;                            // text, JSON or error message
    kw::values::Kind kind = kw::values::kw_Variant;  // checked unless kw_Variant
};

// Prints a row as Name(arg,arg) with JSON arguments, so a failure inside a loop over rows shows
// which call went wrong.
inline std::ostream& operator<<(std::ostream& os, const CallCase& c) {
    os << c.name << "(";
    for (size_t i = 0; i < c.args.size(); ++i) os << (i ? "," : "") << c.args[i].toJSON();
    return os << ")";
}

inline void checkCase(const CallCase& c) {
    Outcome o = invoke(kw::values::u16(c.name), c.args);
    switch (c.expect) {
        case Expect::Error:
            // EXPECT lets the message be compared as well; the return then keeps an error row away
            // from the kind check.
            EXPECT_TRUE(o.raised) << c << " gave " << o.json();
            EXPECT_EQ(o.error, c.expected) << c;
            return;
        case Expect::Text:
            // ASSERT leaves checkCase only, so a caller's loop goes on to its next row.
            ASSERT_FALSE(o.raised) << c << " raised " << o.error;
            EXPECT_EQ(o.text(), c.expected) << c;
            break;
        case Expect::Json:
            ASSERT_FALSE(o.raised) << c << " raised " << o.error;
            EXPECT_EQ(o.json(), c.expected) << c;
            break;
    }
    if (c.kind != kw::values::kw_Variant) {
        EXPECT_EQ(o.value.kind(), c.kind) << c << " kind " << int(o.value.kind());
    }
}

}  // namespace kw::functions::testing
