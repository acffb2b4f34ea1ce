// The scanner of script text: position keeping (1-based row and column over the whole
// file), white space and comments inside code blocks, and the tokens the grammar reads.
// Errors are raised as EKwScript with the scanner left where it stood, so the compiler
// can report that position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kw/values/value.hpp"

namespace kw::script {

inline bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
inline bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// First character of a name: "$", "@", "_", an ASCII letter or any code unit >= 128.
inline bool isNameStart(char16_t c) { return c == u'$' || c == u'@' || c == u'_' || isAsciiLetter(c) || c >= 128; }
inline bool isNameChar(char16_t c) { return isNameStart(c) || isDigit(c); }
inline bool isSeparator(char16_t c) { return c == u',' || c == u';'; }
inline bool isQuote(char16_t c) { return c == u'\'' || c == u'"'; }

class Scanner {
public:
    Scanner(std::u16string_view text, std::u16string_view open, std::u16string_view close)
        : text_(text), open0_(open[0]), open1_(open[1]), close0_(close[0]), close1_(close[1]) {}

    // The code unit at the current position (plus k); 0 past the end.
    char16_t cur() const noexcept { return pos_ < text_.size() ? text_[pos_] : 0; }
    char16_t peek(size_t k = 1) const noexcept { return pos_ + k < text_.size() ? text_[pos_ + k] : 0; }
    bool atEnd() const noexcept { return pos_ >= text_.size(); }
    size_t pos() const noexcept { return pos_; }
    uint32_t row() const noexcept { return row_; }
    uint32_t col() const noexcept { return col_; }

    // One code unit forward; a line feed starts a new row.
    void advance() noexcept {
        if (pos_ >= text_.size()) return;
        if (text_[pos_] == u'\n') {
            ++row_;
            col_ = 1;
        } else {
            ++col_;
        }
        ++pos_;
    }
    void advance(size_t n) noexcept {
        while (n--) advance();
    }

    bool atOpen() const noexcept { return cur() == open0_ && peek() == open1_ && !atEnd(); }
    bool atClose() const noexcept { return cur() == close0_ && peek() == close1_ && !atEnd(); }

    // Literal text up to the next opening pair (or the end); the scanner stops on the
    // pair. Returns false when no opening pair follows.
    bool literalUntilOpen(std::u16string& out);

    // Skips blanks, line feeds, "//" line comments and "(*" ... "*)" comments.
    void skipWhite();

    // Token readers; each starts at the current position.
    std::u16string readName();          // cur() is a name start
    std::u16string readPropertyName();  // like a name, may contain "." (and start with a digit)
    kw::values::Value readNumber();     // cur() is a digit
    std::u16string readShortString();   // cur() is a quote
    std::u16string readLongString();    // atClose(): text up to the next opening pair
    std::u16string readOperator();      // one of the operator characters

    // Whether the text at the current position reads as the word (ASCII case ignored)
    // not followed by a name character.
    bool atWord(std::u16string_view upperWord) const noexcept;
    // Upper-cased name at the current position without consuming it ("" when none).
    std::u16string peekWord() const;
    // True when a named element starts here: name characters or digits, blanks, and ":"
    // not followed by "<", "=" or ">".
    bool atNamedElement() const noexcept;

private:
    std::u16string_view text_;
    size_t pos_ = 0;
    uint32_t row_ = 1, col_ = 1;
    char16_t open0_, open1_, close0_, close1_;
};

}  // namespace kw::script
