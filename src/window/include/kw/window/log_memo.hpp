// The window's log memo: the last 255 lines, the oldest dropped first, and how far
// the operator has scrolled back from the newest.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace kw::window {

inline constexpr std::size_t kMemoLines = 255;

class LogMemo {
public:
    // Appends a line; the view follows the newest line again (as the memo's caret
    // moves to the end on every change).
    void add(std::string line);
    const std::deque<std::string>& lines() const noexcept { return lines_; }

    // Scrolling back, in lines from the newest; kept within the memo for a view of
    // `rows` lines.
    void scrollBy(long by, std::size_t rows);
    void scrollToTop(std::size_t rows);
    void scrollToEnd() { back_ = 0; }
    std::size_t back() const noexcept { return back_; }
    // Index of the first line a view of `rows` lines shows.
    std::size_t firstShown(std::size_t rows) const;

private:
    std::deque<std::string> lines_;
    std::size_t back_ = 0;
};

}  // namespace kw::window
