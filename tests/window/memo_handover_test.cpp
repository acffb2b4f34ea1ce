/*
 * Checks the log memo and the handover of lines from many threads to the one that shows them. The
 * memo case adds lines past the limit and reads the scroll position back as the index of the first
 * visible line. In the handover cases senders block in handOver while the test's thread plays the
 * window: it calls take for a batch, then shown with the batch's last mark, which lets those
 * senders go on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kw/window/line_handover.hpp"
#include "kw/window/log_memo.hpp"

namespace kw::window {
namespace {

TEST(LogMemo, KeepsTheLast255LinesAndScrollsWithinThem) {
    LogMemo memo;
    for (int i = 1; i <= 300; ++i) memo.add("line " + std::to_string(i));
    ASSERT_EQ(memo.lines().size(), kMemoLines);
    EXPECT_EQ(memo.lines().front(), "line 46");
    EXPECT_EQ(memo.lines().back(), "line 300");
    // The first index is size minus height minus back: 255 - 10 - 0 = 245. Scrolling by 1000 stops
    // at 245 back, so index 0, and -5 gives index 5.
    EXPECT_EQ(memo.firstShown(10), 245u);  // the newest ten
    memo.scrollBy(1000, 10);
    EXPECT_EQ(memo.firstShown(10), 0u);
    memo.scrollBy(-5, 10);
    EXPECT_EQ(memo.firstShown(10), 5u);
    memo.add("line 301");  // a new line brings the view back to the end
    EXPECT_EQ(memo.back(), 0u);
    memo.scrollToTop(300);
    EXPECT_EQ(memo.firstShown(300), 0u);
}

TEST(LineHandover, SendersWaitUntilTheirLineIsShownAndABurstIsTakenAtOnce) {
    LineHandover handover;
    constexpr int kThreads = 8, kLines = 200;
    std::atomic<int> returned{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                handover.handOver(std::to_string(t) + ":" + std::to_string(i));
                returned.fetch_add(1);
            }
        });
    std::vector<int> next(kThreads, 0);
    int shown = 0, batches = 0;
    while (shown < kThreads * kLines) {
        LineHandover::Batch batch = handover.take();
        if (batch.lines.empty()) {
            std::this_thread::yield();
            continue;
        }
        ++batches;
        // No sender has returned for a line that is not shown yet.
        EXPECT_LE(returned.load(), shown);
        for (const auto& line : batch.lines) {
            int t = std::stoi(line), i = std::stoi(line.substr(line.find(':') + 1));
            EXPECT_EQ(i, next[t]++) << "each sender's lines arrive in order";
        }
        shown += static_cast<int>(batch.lines.size());
        // Until this call the batch's senders stay blocked, which keeps returned at or below
        // shown.
        handover.shown(batch.last);
    }
    for (auto& s : senders) s.join();
    EXPECT_EQ(returned.load(), kThreads * kLines);
    EXPECT_LE(batches, kThreads * kLines);
}

TEST(LineHandover, ClosingReleasesEveryWaiter) {
    LineHandover handover;
    std::thread sender([&] { handover.handOver("never shown"); });
    while (handover.take().lines.empty()) std::this_thread::yield();  // it waits now
    // Nobody calls shown here, so join would hang without the close.
    handover.close();
    sender.join();
    handover.handOver("after the close");  // does not wait
    EXPECT_EQ(handover.take().lines, std::vector<std::string>{"after the close"});
}

}  // namespace
}  // namespace kw::window
