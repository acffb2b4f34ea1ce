// Pair lists: the "name=value&name=value" texts HTTP takes for its parameters and
// its request headers.
//
// The text is trimmed and split at every "&" (a trailing "&" gives a last, empty
// piece). A piece that begins with a double quote is read as a quoted string up
// to its closing quote, "" inside standing for one quote, and the quotes are
// removed; an "&" inside the quotes does not split, and text after the closing
// quote up to the next "&" belongs to the same piece. A piece's name is the text
// before its first "=", its value the rest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kw::functions::http {

struct Pair {
    std::u16string name;
    std::u16string value;
    bool hasEquals = false;  // false: the whole piece is the name
};

std::vector<std::u16string> splitPairPieces(std::u16string_view text);
Pair pairOf(std::u16string_view piece);
std::vector<Pair> splitPairs(std::u16string_view text);
// The piece text again: name, and "=" + value when it had one.
std::u16string pieceText(const Pair& pair);

// Removes leading and trailing characters up to U+0020.
std::u16string_view trimmed(std::u16string_view text);

}  // namespace kw::functions::http
