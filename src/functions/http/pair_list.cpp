/*
 * Cuts a text into pieces at "&" and each piece into a name and a value at "=". Quotes are
 * resolved during the first step, so pairOf no longer sees them and an "=" that stood inside
 * quotes still ends the name.
 */
#include "functions/http/pair_list.hpp"

namespace kw::functions::http {

std::u16string_view trimmed(std::u16string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] <= u' ') ++b;
    while (e > b && text[e - 1] <= u' ') --e;
    return text.substr(b, e - b);
}

std::vector<std::u16string> splitPairPieces(std::u16string_view text) {
    text = trimmed(text);
    std::vector<std::u16string> pieces;
    if (text.empty()) return pieces;
    size_t i = 0;
    for (;;) {
        // A quote opens a quoted part only as the first character of a piece. The text "a&b""c"d&e
        // gives two pieces, a&b"cd and e; an unclosed quote runs to the end of the text.
        std::u16string piece;
        if (i < text.size() && text[i] == u'"') {
            ++i;
            while (i < text.size()) {
                if (text[i] == u'"') {
                    if (i + 1 < text.size() && text[i + 1] == u'"') {
                        piece += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                piece += text[i++];
            }
        }
        while (i < text.size() && text[i] != u'&') piece += text[i++];
        pieces.push_back(std::move(piece));
        if (i >= text.size()) break;
        ++i;  // the "&"; a text ending in "&" gives one more, empty piece
    }
    return pieces;
}

Pair pairOf(std::u16string_view piece) {
    size_t eq = piece.find(u'=');
    // The flag keeps "a" and "a=" apart, since both have an empty value.
    if (eq == std::u16string_view::npos) return {std::u16string(piece), {}, false};
    return {std::u16string(piece.substr(0, eq)), std::u16string(piece.substr(eq + 1)), true};
}

std::vector<Pair> splitPairs(std::u16string_view text) {
    std::vector<Pair> pairs;
    for (const std::u16string& piece : splitPairPieces(text)) pairs.push_back(pairOf(piece));
    return pairs;
}

std::u16string pieceText(const Pair& pair) { return pair.hasEquals ? pair.name + u"=" + pair.value : pair.name; }

}  // namespace kw::functions::http
