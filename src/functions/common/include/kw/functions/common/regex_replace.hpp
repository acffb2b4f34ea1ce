// The replacement syntax of Replace.
//
//   $n  \n        group n (one digit, or two when that group exists); 0 is the
//                 whole match; a group that does not exist or took no part: nothing
//   $&            the whole match
//   ${n} ${name}  group by number or name        \g<name>  group by name
//   $`  $'        the text before / after the match
//   $_            the whole subject                $+  the highest group that took part
//   $$  \$        "$"                              \\  "\"
//   \U \L \F \I   (also \u \l \f \i) followed by a group reference ($n, ${..}, \g<..>,
//                 $&, or the group's digits): that group upper-cased, lower-cased,
//                 with the first letter upper-cased and the rest lower-cased, or
//                 with the first letter of every word upper-cased and the rest
//                 lower-cased
// Any other "$" or "\" is copied unchanged, and so is a reference that is not
// complete ("${1", "\g<x").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kw::regex {
class CompiledPattern;
class MatchCursor;
}  // namespace kw::regex

namespace kw::functions {

// A replacement text parsed once per call into literal pieces and references.
class ReplacementTemplate {
public:
    ReplacementTemplate(std::u16string_view replacement, const regex::CompiledPattern& pattern);
    // Appends the expansion for the cursor's current match.
    void expand(const regex::MatchCursor& match, std::u16string& out) const;
    // True when the template holds no reference (the expansion is constant).
    bool literalOnly() const noexcept;

    enum class Piece : uint8_t { Literal, Group, Before, After, Subject, LastGroup };
    enum class CaseMode : uint8_t { None, Upper, Lower, First, Initials };

private:
    struct Part {
        Piece piece;
        CaseMode mode;
        int group;        // Group: the number (-1: a group that does not exist)
        size_t litStart;  // Literal: range in literals_
        size_t litLength;
    };
    std::u16string literals_;
    std::vector<Part> parts_;
};

// Upper/lower/first/initials case of a text (full Unicode, code point by code point).
std::u16string applyCaseMode(std::u16string_view text, ReplacementTemplate::CaseMode mode);

}  // namespace kw::functions
