/*
 * Decides whether a pattern is plain text: non-empty, without any regex metacharacter, and
 * well-formed UTF-16. One forward scan returns at the first unit that breaks this.
 */
#include "kw/regex/regex.hpp"

namespace kw::regex {

bool isLiteralPattern(std::u16string_view p) noexcept {
    if (p.empty()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
        char16_t c = p[i];
        switch (c) {
            case u'\\':
            case u'^':
            case u'$':
            case u'.':
            case u'|':
            case u'?':
            case u'*':
            case u'+':
            case u'(':
            case u')':
            case u'[':
            case u']':
            case u'{':
            case u'}': return false;
            default: break;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The pair is skipped as a whole, so a low surrogate met by the loop has no partner.
            if (i + 1 >= p.size() || p[i + 1] < 0xDC00 || p[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace kw::regex
