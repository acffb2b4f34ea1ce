/*
 * Rewrites the :pN markers of a statement into a driver's placeholders and then pairs those
 * placeholders with their values. rewriteMarkers scans the text once, copying quoted texts and
 * comments unchanged, and records which marker each placeholder value stands for. bindMarkers
 * follows that record to build the parameter list, so its order must match the placeholders
 * written into the SQL.
 */
#include "functions/database/sql_markers.hpp"

#include <algorithm>

#include "kw/values/utf.hpp"

namespace kw::functions::database {

namespace {

bool identifierChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// Length of the quoted text or comment starting at i (0 when none starts there).
// Backslash escapes count inside quotes only where the server reads them (MariaDB).
size_t skippedLength(std::u16string_view s, size_t i, bool backslashEscapes) {
    char16_t c = s[i];
    if (c == u'\'' || c == u'"' || c == u'`') {
        size_t j = i + 1;
        while (j < s.size()) {
            if (s[j] == c) {
                // A doubled quote stays inside the text. For 'it''s' the scan jumps from the third
                // index to the fifth and ends at the sixth, giving length 7.
                if (j + 1 < s.size() && s[j + 1] == c) {
                    j += 2;
                    continue;
                }  // doubled quote
                return j + 1 - i;
            }
            if (backslashEscapes && s[j] == u'\\' && j + 1 < s.size()) ++j;
            ++j;
        }
        // An unclosed quote takes the rest of the text, so no marker is looked for after it.
        return s.size() - i;
    }
    if (c == u'-' && i + 1 < s.size() && s[i + 1] == u'-') {
        size_t end = s.find(u'\n', i);
        return (end == std::u16string_view::npos ? s.size() : end) - i;
    }
    if (c == u'/' && i + 1 < s.size() && s[i + 1] == u'*') {
        size_t end = s.find(u"*/", i + 2);
        return (end == std::u16string_view::npos ? s.size() : end + 2) - i;
    }
    return 0;
}

void appendNumber(std::string& out, uint32_t n) { out += std::to_string(n); }

}  // namespace

MarkedSql rewriteMarkers(std::u16string_view sql, PlaceholderStyle style) {
    MarkedSql out;
    std::vector<uint32_t> firstSeen;  // marker numbers in order of first appearance
    std::u16string plain;
    auto flush = [&] {
        // A flush inside the loop happens just before a marker's colon, so a surrogate pair is not
        // split between two conversions.
        out.sql += kw::values::utf16ToUtf8(plain);
        plain.clear();
    };
    size_t i = 0;
    while (i < sql.size()) {
        if (size_t n = skippedLength(sql, i, style == PlaceholderStyle::Question)) {
            plain.append(sql.substr(i, n));
            i += n;
            continue;
        }
        char16_t c = sql[i];
        // Both colons of a cast are caught, the first by looking ahead and the second by looking
        // back. In a::p1 the second colon would otherwise start a marker.
        bool cast = c == u':' && ((i > 0 && sql[i - 1] == u':') || (i + 1 < sql.size() && sql[i + 1] == u':'));
        if (c == u':' && !cast && i + 2 < sql.size() && sql[i + 1] == u'p' && sql[i + 2] >= u'0' &&
            sql[i + 2] <= u'9') {
            size_t j = i + 2;
            uint64_t number = 0;
            // The limit is tested before each multiplication, so number ends at 999999999 at most
            // and fits uint32_t. If digits remain after that, the next test sees one as an
            // identifier character and the text stays as it was.
            while (j < sql.size() && sql[j] >= u'0' && sql[j] <= u'9' && number < 100000000)
                number = number * 10 + (sql[j++] - u'0');
            if ((j == sql.size() || !identifierChar(sql[j])) && number > 0) {
                flush();
                auto marker = uint32_t(number);
                auto at = std::find(firstSeen.begin(), firstSeen.end(), marker);
                // For ":p2, :p1, :p2" the dense numbers are 1, 2, 1. Numbered styles reuse a
                // number and need values for {2, 1}, while plain question marks need one value per
                // occurrence, {2, 1, 2}.
                uint32_t dense = uint32_t(at - firstSeen.begin()) + 1;
                if (at == firstSeen.end()) firstSeen.push_back(marker);
                switch (style) {
                    case PlaceholderStyle::NumberedQuestion:
                        out.sql += '?';
                        appendNumber(out.sql, dense);
                        break;
                    case PlaceholderStyle::Dollar:
                        out.sql += '$';
                        appendNumber(out.sql, dense);
                        break;
                    case PlaceholderStyle::Question:
                        out.sql += '?';
                        out.placeholders.push_back(marker);
                        break;
                }
                i = j;
                continue;
            }
        }
        plain.push_back(c);
        ++i;
    }
    flush();
    if (style != PlaceholderStyle::Question) out.placeholders = std::move(firstSeen);
    return out;
}

DriverStatement bindMarkers(const MarkedSql& marked, std::span<const std::optional<BoundText>> values) {
    DriverStatement statement;
    statement.sql = marked.sql;
    statement.parameters.reserve(marked.placeholders.size());
    for (uint32_t marker : marked.placeholders) {
        // Marker numbers start at 1 because rewriteMarkers leaves :p0 as text, so marker - 1 does
        // not wrap.
        if (marker > values.size() || !values[marker - 1])
            throw DatabaseError("No value for parameter p" + std::to_string(marker));
        statement.parameters.push_back(*values[marker - 1]);
    }
    return statement;
}

}  // namespace kw::functions::database
