// The stack text builder: pieces appended and a sign put in front, across the move
// from its own buffer to the heap; its growth refused past the run's budget.
#include <gtest/gtest.h>

#include <string>

#include "kw/values/error.hpp"
#include "kw/values/memory_budget.hpp"
#include "kw/values/text_builder.hpp"

namespace kw::values {
namespace {

TEST(TextBuilder, BuildsTheSameTextInItsOwnBufferAndOnTheHeap) {
    for (size_t length : {size_t(0), size_t(1), TextBuilder::kInline - 1, TextBuilder::kInline,
                          TextBuilder::kInline + 1, 5 * TextBuilder::kInline + 3}) {
        TextBuilder b;
        std::u16string expected;
        for (size_t i = 0; i < length; ++i) {
            const char16_t c = char16_t(u'a' + i % 26);
            if (i % 3 == 0) {
                b.push_back(c);
                expected.push_back(c);
            } else {
                const std::u16string piece(i % 5 + 1, c);
                b.append(piece);
                expected += piece;
            }
        }
        b.prepend(u'-');
        expected.insert(expected.begin(), u'-');
        EXPECT_EQ(b.view(), expected) << length;
        Value v = b.take();
        EXPECT_EQ(v.kind(), kw_Text);
        EXPECT_EQ(v.GetText(), expected) << length;
    }
}

TEST(TextBuilder, GrowthPastTheBudgetIsRefused) {
    MemoryBudget budget(64 * 1024);
    MemoryBudgetUse use(budget);
    TextBuilder b;
    const std::u16string piece(1000, u'x');
    try {
        for (int i = 0; i < 1000; ++i) b.append(piece);
        ADD_FAILURE() << "the budget was passed";
    } catch (const KwError& e) {
        EXPECT_TRUE(isBudgetError(e)) << e.what();
    }
    EXPECT_LT(b.size(), 64u * 1024u);
}

}  // namespace
}  // namespace kw::values
