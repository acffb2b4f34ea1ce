/*
 * Keeps a bounded queue of lines and a scroll offset counted from its newest end, which each new
 * line resets to zero.
 */
#include "kw/window/log_memo.hpp"

#include <algorithm>

namespace kw::window {

void LogMemo::add(std::string line) {
    lines_.push_back(std::move(line));
    while (lines_.size() > kMemoLines) lines_.pop_front();
    back_ = 0;
}

void LogMemo::scrollBy(long by, std::size_t rows) {
    // With 255 lines and 21 rows, back_ may reach 234, which puts the oldest line at the top.
    long most = static_cast<long>(lines_.size() > rows ? lines_.size() - rows : 0);
    back_ = static_cast<std::size_t>(std::clamp(static_cast<long>(back_) + by, 0L, most));
}

void LogMemo::scrollToTop(std::size_t rows) { back_ = lines_.size() > rows ? lines_.size() - rows : 0; }

std::size_t LogMemo::firstShown(std::size_t rows) const {
    if (lines_.size() <= rows) return 0;
    return lines_.size() - rows - back_;
}

}  // namespace kw::window
