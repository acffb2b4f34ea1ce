/*
 * Turns script text into tokens on demand: the caller looks at the current character, picks the
 * matching reader, and gets back the text or value while the scanner moves past it. Every move
 * goes through advance(), which keeps row and column in step with the position. The lookahead
 * methods atWord, peekWord and atNamedElement test the text without moving. The readers trust
 * their stated starting condition and do not test it again.
 */
#include "lexer.hpp"

#include "kw/values/text_forms.hpp"
#include "kw/values/utf.hpp"
#include "script_errors.hpp"

namespace kw::script {

using kw::values::Value;

bool Scanner::literalUntilOpen(std::u16string& out) {
    // The opening pair is looked for only up to the last-but-one character.
    while (pos_ + 1 < text_.size()) {
        if (text_[pos_] == open0_ && text_[pos_ + 1] == open1_) return true;
        out.push_back(text_[pos_]);
        advance();
    }
    // The last character cannot start a pair, so it is copied as literal text here.
    while (pos_ < text_.size()) {
        out.push_back(text_[pos_]);
        advance();
    }
    return false;
}

void Scanner::skipWhite() {
    // Two characters must remain because the comment tests look one ahead; a single blank at the
    // very end is therefore left unread.
    while (pos_ + 1 < text_.size()) {
        char16_t c = text_[pos_];
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            advance();
        } else if (c == u'/' && text_[pos_ + 1] == u'/') {
            while (pos_ < text_.size() && text_[pos_] != u'\n') advance();
            advance();
        } else if (c == u'(' && text_[pos_ + 1] == u'*') {
            // Both opening characters are passed before the search, so the star in "(*)" cannot
            // also serve as the start of the closing pair.
            advance(2);
            while (true) {
                if (pos_ + 1 >= text_.size()) raiseScript(u"Comment started with \"(*\", but not closed with \"*)\"");
                if (text_[pos_] == u'*' && text_[pos_ + 1] == u')') break;
                advance();
            }
            advance(2);
        } else {
            return;
        }
    }
}

std::u16string Scanner::readName() {
    size_t start = pos_;
    while (pos_ < text_.size() && isNameChar(text_[pos_])) advance();
    // A name must be followed by some other character; one that runs into the end of the text is
    // an error.
    if (pos_ >= text_.size()) raiseScript(u"Malformed Name, ending with " + std::u16string(1, text_.back()));
    return std::u16string(text_.substr(start, pos_ - start));
}

std::u16string Scanner::readPropertyName() {
    size_t start = pos_;
    while (pos_ < text_.size() && (isNameChar(text_[pos_]) || text_[pos_] == u'.')) advance();
    // Unlike readName, an empty result at the end of the text is returned without an error.
    if (pos_ >= text_.size() && pos_ > start)
        raiseScript(u"Malformed Name, ending with " + std::u16string(1, text_.back()));
    return std::u16string(text_.substr(start, pos_ - start));
}

Value Scanner::readNumber() {
    size_t start = pos_;
    bool dot = false;
    while (pos_ < text_.size() && (isDigit(text_[pos_]) || text_[pos_] == u'.')) {
        if (text_[pos_] == u'.') dot = true;
        advance();
    }
    if (pos_ >= text_.size()) raiseScript(u"Malformed Number, ending with " + std::u16string(1, text_.back()));
    std::u16string_view digits = text_.substr(start, pos_ - start);
    // A dot anywhere selects the type: "12.5" becomes a Float, "12" a LargeInt. A sign is not part
    // of the number.
    if (dot) return Value::Float(kw::values::textToFloat(digits));
    return Value::LargeInt(kw::values::textToLargeInt(digits));
}

std::u16string Scanner::readShortString() {
    char16_t quote = text_[pos_];
    advance();
    size_t start = pos_;
    while (true) {
        // The end test comes first, so the character is not read past the text.
        if (pos_ >= text_.size() || text_[pos_] == u'\n')
            raiseScript(u"Unterminated short KwWideString (starts with " + std::u16string(1, quote) +
                        u").\r\nShort strings have to be closed before the end of line.");
        // There are no escapes: the next quote of the same kind ends the string, while the other
        // kind is ordinary text.
        if (text_[pos_] == quote) break;
        advance();
    }
    std::u16string s(text_.substr(start, pos_ - start));
    advance();
    return s;
}

std::u16string Scanner::readLongString() {
    advance(2);
    std::u16string s;
    // Without a further opening pair the string takes all remaining text and the scanner stays at
    // the end.
    if (literalUntilOpen(s)) advance(2);
    return s;
}

std::u16string Scanner::readOperator() {
    char16_t c = cur();
    std::u16string op(1, c);
    switch (c) {
        case u'!':
        case u'#':
        case u'%':
        case u'&':
        case u'*':
        case u'+':
        case u'-':
        case u'/':
        case u'\\':
        case u'^':
        case u'|':
            advance();
            // Only "=" can extend these, so "+=" is one operator but "++" is read as two.
            if (cur() == u'=') {
                op.push_back(u'=');
                advance();
            }
            return op;
        case u':':
            advance();
            if (cur() == u'=' || cur() == u'<' || cur() == u'>') {
                op.push_back(cur());
                advance();
            }
            return op;
        case u'<':
        case u'=':
        case u'>':
            advance();
            if (cur() == u'<' || cur() == u'=' || cur() == u'>') {
                op.push_back(cur());
                advance();
            }
            return op;
        default: raiseScript(u"Malformed operator, starting with " + op);
    }
}

bool Scanner::atWord(std::u16string_view upperWord) const noexcept {
    if (pos_ + upperWord.size() > text_.size()) return false;
    for (size_t i = 0; i < upperWord.size(); ++i)
        if (kw::values::asciiUpper(text_[pos_ + i]) != upperWord[i]) return false;
    // With the word "IF", "if(" matches and "iffy" does not; the end of the text counts as a word
    // end.
    return !isNameChar(pos_ + upperWord.size() < text_.size() ? text_[pos_ + upperWord.size()] : 0);
}

std::u16string Scanner::peekWord() const {
    size_t p = pos_;
    if (p >= text_.size() || !isNameStart(text_[p])) return {};
    while (p < text_.size() && isNameChar(text_[p])) ++p;
    return kw::values::asciiUpper(text_.substr(pos_, p - pos_));
}

bool Scanner::atNamedElement() const noexcept {
    size_t p = pos_;
    while (p < text_.size() && isNameChar(text_[p])) ++p;
    if (p == pos_) return false;
    while (p < text_.size() && (text_[p] == u' ' || text_[p] == u'\t' || text_[p] == u'\r' || text_[p] == u'\n')) ++p;
    if (p >= text_.size() || text_[p] != u':') return false;
    char16_t n = p + 1 < text_.size() ? text_[p + 1] : 0;
    // This tells "a : 1", a named element, from the operators in "a := 1", "a :< 1" and "a :> 1".
    return n != u'<' && n != u'=' && n != u'>';
}

}  // namespace kw::script
