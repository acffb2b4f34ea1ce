// The memory budget as the value model keeps it: what a run's values charge and give
// back, the budgets of nested runs, values freed where another run (or none) is
// active, and the growth refused before it is allocated.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "kw/values/array.hpp"
#include "kw/values/error.hpp"
#include "kw/values/memory_budget.hpp"
#include "kw/values/value.hpp"

namespace kw::values {
namespace {

constexpr uint64_t kMiB = 1 << 20;

void expectBudgetError(const std::function<void()>& f) {
    try {
        f();
        ADD_FAILURE() << "the budget was passed";
    } catch (const KwError& e) {
        EXPECT_TRUE(isBudgetError(e)) << e.what();
        EXPECT_EQ(e.className(), kErrScript);
        EXPECT_EQ(e.message(), kMsgMemoryBudget);
    }
}

TEST(MemoryBudget, ValuesMadeInARunAreChargedUntilTheyAreFreed) {
    MemoryBudget budget(kMiB);
    {
        MemoryBudgetUse use(budget);
        const uint64_t start = budget.charged();
        Value text = Value::Text(std::u16string(100'000, u'a'));
        Value array = Value::NewArray();
        for (int i = 0; i < 10'000; ++i) array.mutArray()->Add(Value::Integer(i));
        EXPECT_GE(budget.charged() - start, 200'000u + 10'000u * 16u);
        EXPECT_LT(budget.charged() - start, 200'000u + 10'000u * 16u * 2 + 4096u);
        text = Value();
        array = Value();
        EXPECT_EQ(budget.charged(), start);
    }
    EXPECT_FALSE(memoryExceeded());  // no budget is active once the run is done
}

TEST(MemoryBudget, GrowthPastTheBudgetIsRefusedBeforeItIsMade) {
    MemoryBudget budget(kMiB);
    MemoryBudgetUse use(budget);
    Value text = Value::Text(std::u16string(300'000, u'a'));
    const uint64_t held = budget.charged();
    expectBudgetError([&] { text.appendToText(std::u16string(300'000, u'b')); });
    EXPECT_EQ(text.textPtr()->size(), 300'000u);
    EXPECT_EQ(budget.charged(), held);
    // A shared text is copied at the joined size, checked first as well.
    Value copy = text;
    expectBudgetError([&] { copy.appendToText(std::u16string(200'000, u'c')); });
    // A container's storage that would pass the budget is refused whole.
    Value array = Value::NewArray();
    expectBudgetError([&] { array.mutArray()->Put(10'000'000, Value::Integer(1)); });
    EXPECT_EQ(array.asArray()->Count(), 0);
    EXPECT_LT(budget.charged() - held, 4096u);  // no refused buffer is left charged
    EXPECT_FALSE(memoryExceeded());
    // Small blocks are counted without refusal; the next check refuses.
    countMemory(kMiB);
    EXPECT_TRUE(memoryExceeded());
    expectBudgetError([] { checkMemory(); });
    creditMemory(kMiB);
    checkMemory();
}

TEST(MemoryBudget, NestedRunsChargeTheirOwnBudgetAndFreesNeverGoBelowZero) {
    MemoryBudget outer(16 * kMiB), inner(16 * kMiB);
    Value made;
    MemoryBudgetUse useOuter(outer);
    {
        MemoryBudgetUse useInner(inner);
        made = Value::Text(std::u16string(kMiB, u'x'));  // charged to the inner run
        EXPECT_GE(inner.charged(), 2 * kMiB);
    }
    const uint64_t innerHeld = inner.charged();
    const uint64_t outerHeld = outer.charged();
    EXPECT_LT(outerHeld, 4096u);
    made = Value();  // freed while the outer run is active: it gets the credit, down to 0
    EXPECT_EQ(outer.charged(), 0u);
    EXPECT_EQ(inner.charged(), innerHeld);
    // The same budget made active again (an included script) goes on with its figure.
    {
        MemoryBudgetUse again(outer);
        made = Value::Text(std::u16string(kMiB, u'y'));
    }
    EXPECT_GE(outer.charged(), 2 * kMiB);
}

TEST(MemoryBudget, AValueFreedOnAnotherThreadLeavesTheRunsFigureAlone) {
    MemoryBudget budget(16 * kMiB);
    Value shared;
    {
        MemoryBudgetUse use(budget);
        shared = Value::Text(std::u16string(kMiB, u'z'));
    }
    const uint64_t held = budget.charged();
    std::thread([&] { shared = Value(); }).join();  // no run active there
    EXPECT_EQ(budget.charged(), held);
    // Charges of a budget that is not active here follow the same rules.
    expectBudgetError([&] { budget.charge(16 * kMiB); });
    budget.credit(held);
    EXPECT_EQ(budget.charged(), 0u);
}

}  // namespace
}  // namespace kw::values
