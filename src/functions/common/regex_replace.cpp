/*
 * Parses a replacement text into parts and expands them for a match. The constructor reads the
 * text once, resolves group references against the compiled pattern and stores literal runs and
 * references in order. The helpers that recognise a reference report how many code units they
 * consumed, and zero makes the constructor keep the character as literal text. expand then appends
 * each part for the cursor's current match, passing it through applyCaseMode when a case letter
 * preceded the reference.
 */
#include "kw/functions/common/regex_replace.hpp"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "kw/regex/regex.hpp"

namespace kw::functions {

using regex::CompiledPattern;
using regex::MatchCursor;

namespace {

using Piece = ReplacementTemplate::Piece;
using CaseMode = ReplacementTemplate::CaseMode;

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// ASCII only, so a group name with other letters is not recognised as a reference and stays
// literal.
bool isNameStart(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
bool isNameChar(char16_t c) { return isNameStart(c) || isDigit(c); }

CaseMode caseModeOf(char16_t c) {
    switch (c) {
        case u'U':
        case u'u': return CaseMode::Upper;
        case u'L':
        case u'l': return CaseMode::Lower;
        case u'F':
        case u'f': return CaseMode::First;
        case u'I':
        case u'i': return CaseMode::Initials;
        default: return CaseMode::None;
    }
}

// A reference found at some position of the replacement text.
struct Ref {
    Piece piece = Piece::Group;
    // A group of -1 with a non-zero length is a reference to a group that does not exist: its text
    // is consumed and expands to nothing.
    int group = -1;
    size_t length = 0;  // code units consumed; 0 = no reference here
};

// One or two digits at s[i]: two when that two-digit group exists.
Ref digitsRef(std::u16string_view s, size_t i, uint32_t captures) {
    Ref r;
    if (i >= s.size() || !isDigit(s[i])) return r;
    int n = s[i] - u'0';
    r.length = 1;
    // With one capture, "$12" is group 1 followed by a literal "2"; with twelve captures it is
    // group 12. A leading zero works too: "$05" is group 5 when there are five captures.
    if (i + 1 < s.size() && isDigit(s[i + 1])) {
        int two = n * 10 + (s[i + 1] - u'0');
        if (uint32_t(two) <= captures) {
            n = two;
            r.length = 2;
        }
    }
    r.group = uint32_t(n) <= captures ? n : -1;
    return r;
}

// "${n}" or "${name}" at s[i] (s[i] == '$').
Ref bracedRef(std::u16string_view s, size_t i, const CompiledPattern& p) {
    Ref r;
    size_t j = i + 2;
    if (j >= s.size()) return r;
    size_t close = j;
    if (isDigit(s[j])) {
        while (close < s.size() && isDigit(s[close])) ++close;
    } else if (isNameStart(s[j])) {
        while (close < s.size() && isNameChar(s[close])) ++close;
    } else {
        return r;
    }
    // An unclosed or malformed brace leaves the length at zero, so the "$" is kept as text.
    if (close >= s.size() || s[close] != u'}') return r;
    std::u16string_view inner = s.substr(j, close - j);
    if (isDigit(inner[0])) {
        uint64_t n = 0;
        for (char16_t c : inner) {
            n = n * 10 + uint64_t(c - u'0');
            // Stops long before the sum could wrap, however many digits are given.
            if (n > 65535) break;
        }
        r.group = n <= p.captureCount() ? int(n) : -1;
    } else {
        r.group = p.groupNumber(inner);
    }
    r.length = close + 1 - i;
    return r;
}

// "\g<name>" at s[i] (s[i] == '\').
Ref namedRef(std::u16string_view s, size_t i, const CompiledPattern& p) {
    Ref r;
    size_t j = i + 3;
    if (i + 2 >= s.size() || s[i + 1] != u'g' || s[i + 2] != u'<' || j >= s.size() || !isNameStart(s[j])) return r;
    size_t close = j;
    while (close < s.size() && isNameChar(s[close])) ++close;
    if (close >= s.size() || s[close] != u'>') return r;
    r.group = p.groupNumber(s.substr(j, close - j));
    r.length = close + 1 - i;
    return r;
}

// A "$" reference at s[i] (s[i] == '$'), other than "$$".
Ref dollarRef(std::u16string_view s, size_t i, const CompiledPattern& p) {
    Ref r;
    if (i + 1 >= s.size()) return r;
    char16_t c = s[i + 1];
    if (isDigit(c)) {
        r = digitsRef(s, i + 1, p.captureCount());
        // digitsRef counts only the digits; the extra one is the "$".
        if (r.length) r.length += 1;
        return r;
    }
    switch (c) {
        case u'{': return bracedRef(s, i, p);
        case u'&':
            r.group = 0;
            r.length = 2;
            return r;
        case u'`':
            r.piece = Piece::Before;
            r.length = 2;
            return r;
        case u'\'':
            r.piece = Piece::After;
            r.length = 2;
            return r;
        case u'_':
            r.piece = Piece::Subject;
            r.length = 2;
            return r;
        case u'+':
            r.piece = Piece::LastGroup;
            r.length = 2;
            return r;
        default: return r;
    }
}

// Splits code points above U+FFFF into a surrogate pair again.
void appendCodePoint(std::u16string& out, UChar32 c) {
    if (c <= 0xFFFF) {
        out.push_back(char16_t(c));
    } else {
        out.push_back(char16_t(U16_LEAD(c)));
        out.push_back(char16_t(U16_TRAIL(c)));
    }
}

}  // namespace

// Maps one code point to one code point with ICU's simple mappings, so "ß" stays "ß" in upper
// case. An unpaired surrogate passes through unchanged.
std::u16string applyCaseMode(std::u16string_view text, CaseMode mode) {
    if (mode == CaseMode::None) return std::u16string(text);
    std::u16string out;
    out.reserve(text.size());
    bool atWordStart = true;
    bool first = true;
    size_t i = 0;
    while (i < text.size()) {
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        UChar32 mapped = c;
        switch (mode) {
            case CaseMode::Upper: mapped = u_toupper(c); break;
            case CaseMode::Lower: mapped = u_tolower(c); break;
            case CaseMode::First: mapped = first ? u_toupper(c) : u_tolower(c); break;
            case CaseMode::Initials: {
                // Digits count as part of a word, other characters end it: "3rd street" becomes
                // "3rd Street", and "don't" becomes "Don'T".
                bool letter = u_isalpha(c) || u_isdigit(c);
                mapped = letter ? (atWordStart ? u_toupper(c) : u_tolower(c)) : c;
                atWordStart = !letter;
                break;
            }
            case CaseMode::None: break;
        }
        first = false;
        appendCodePoint(out, mapped);
    }
    return out;
}

ReplacementTemplate::ReplacementTemplate(std::u16string_view s, const CompiledPattern& p) {
    literals_.reserve(s.size());
    size_t litBegin = 0;  // start in literals_ of the pending literal part
    // literals_ holds all literal text back to back, and parts refer to it by offset and length.
    // With one capture, "a$$b$1c" stores "a$bc" and the parts literal (0, 3), group 1 and literal
    // (3, 1).
    auto flushLiteral = [&] {
        if (literals_.size() > litBegin)
            parts_.push_back({Piece::Literal, CaseMode::None, 0, litBegin, literals_.size() - litBegin});
        litBegin = literals_.size();
    };
    auto addRef = [&](const Ref& r, CaseMode mode) {
        // The pending literal must become a part first, or it would come out after the reference.
        flushLiteral();
        parts_.push_back({r.piece, mode, r.group, 0, 0});
    };

    size_t i = 0;
    while (i < s.size()) {
        char16_t c = s[i];
        if (c == u'$') {
            // Tested before dollarRef, which finds no reference in "$$" and would leave both
            // characters in the output.
            if (i + 1 < s.size() && s[i + 1] == u'$') {
                literals_.push_back(u'$');
                i += 2;
                continue;
            }
            Ref r = dollarRef(s, i, p);
            if (r.length) {
                addRef(r, CaseMode::None);
                i += r.length;
                continue;
            }
        } else if (c == u'\\' && i + 1 < s.size()) {
            char16_t n = s[i + 1];
            if (n == u'$' || n == u'\\') {
                literals_.push_back(n);
                i += 2;
                continue;
            }
            if (isDigit(n)) {
                // The digit was just checked, so the length is at least 1 and the loop always
                // moves on. "\0" is the whole match.
                Ref r = digitsRef(s, i + 1, p.captureCount());
                addRef(r, CaseMode::None);
                i += 1 + r.length;
                continue;
            }
            if (n == u'g') {
                Ref r = namedRef(s, i, p);
                if (r.length) {
                    addRef(r, CaseMode::None);
                    i += r.length;
                    continue;
                }
            }
            // A case letter counts only with a reference right behind it: "\U1", "\U$1" or
            // "\U\g<name>". In "\U\1" the first two characters stay literal, and "\1" is then read
            // on its own.
            if (CaseMode mode = caseModeOf(n); mode != CaseMode::None) {
                size_t j = i + 2;
                Ref r;
                if (j < s.size() && isDigit(s[j])) {
                    r = digitsRef(s, j, p.captureCount());
                } else if (j < s.size() && s[j] == u'$' && !(j + 1 < s.size() && s[j + 1] == u'$')) {
                    r = dollarRef(s, j, p);
                } else if (j < s.size() && s[j] == u'\\') {
                    r = namedRef(s, j, p);
                }
                if (r.length) {
                    addRef(r, mode);
                    i = j + r.length;
                    continue;
                }
            }
        }
        // Only this one character is kept, and scanning resumes right behind it. So "\n" stays a
        // backslash and an "n", and a backslash at the end is kept.
        literals_.push_back(c);
        ++i;
    }
    flushLiteral();
}

// Also true for an empty replacement, which has no parts.
bool ReplacementTemplate::literalOnly() const noexcept {
    for (const Part& part : parts_)
        if (part.piece != Piece::Literal) return false;
    return true;
}

// Appends to out without clearing it, and changes nothing in the template, so one template serves
// all matches of a pass.
void ReplacementTemplate::expand(const MatchCursor& m, std::u16string& out) const {
    std::u16string_view subject = m.subject();
    for (const Part& part : parts_) {
        std::u16string_view text;
        switch (part.piece) {
            // Literal parts are appended here directly; continue skips the shared append below the
            // switch.
            case Piece::Literal: out.append(literals_, part.litStart, part.litLength); continue;
            case Piece::Group:
                if (part.group >= 0) text = m.group(uint32_t(part.group));
                break;
            // Taken from the start of the subject, not from the end of the previous match.
            case Piece::Before: text = subject.substr(0, m.start()); break;
            // substr throws when its start lies beyond the end, hence the min.
            case Piece::After: text = subject.substr(std::min(m.end(), subject.size())); break;
            case Piece::Subject: text = subject; break;
            case Piece::LastGroup:
                // Without any set group the text stays empty and nothing is inserted.
                if (uint32_t g = m.highestSetGroup(); g > 0) text = m.group(g);
                break;
        }
        if (part.mode == CaseMode::None) out.append(text);
        else out += applyCaseMode(text, part.mode);
    }
}

}  // namespace kw::functions
