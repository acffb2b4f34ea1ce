// A recogniser of JSON text: one value with optional white space around it. It
// only answers whether the text is JSON; nothing is built. It accepts what the
// value model's JSON reader accepts: the strict RFC 8259 grammar, plus form feed
// as white space and unescaped control characters inside strings, with at most
// 1001 nested records and arrays.
#include <cstddef>
#include <string_view>

#include "kw/server/response/script_response.hpp"

namespace kw::server {

namespace {

// Walks the text once with a single position, i_, shared by all the methods. Each method starts at
// the first character of its construct and, on success, leaves i_ just behind it; after a failure
// i_ has no useful place, because the whole attempt ends. Objects and arrays call value again for
// their members with a depth one higher, so the depth limit also bounds the recursion on the
// stack. One object serves one call of wholeText, as the position is not reset.
class JsonRecogniser {
public:
    explicit JsonRecogniser(std::string_view text) : s_(text) {}

    bool wholeText() {
        skipSpace();
        if (!value(0)) return false;
        skipSpace();
        // Text left over makes the answer false, as in "1 2", where the value ends after the 1.
        return i_ == s_.size();
    }

private:
    // The outermost container is level 0; the reader's budget allows 1000 more.
    static constexpr int kMaxDepth = 1000;

    bool value(int depth) {
        if (i_ >= s_.size()) return false;
        switch (s_[i_]) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': return string();
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            // Any other character is tried as a number, which fails at once unless it is a minus
            // sign or a digit.
            default: return number();
        }
    }

    bool object(int depth) {
        if (depth > kMaxDepth) return false;
        ++i_;
        skipSpace();
        // An empty object is accepted only here. After a comma the loop demands another name, so
        // {"a":1,} fails at the closing brace.
        if (peek('}')) return ++i_, true;
        for (;;) {
            skipSpace();
            if (!peek('"') || !string()) return false;
            skipSpace();
            if (!peek(':')) return false;
            ++i_;
            skipSpace();
            if (!value(depth + 1)) return false;
            skipSpace();
            if (peek('}')) return ++i_, true;
            if (!peek(',')) return false;
            ++i_;
        }
    }

    bool array(int depth) {
        if (depth > kMaxDepth) return false;
        ++i_;
        skipSpace();
        if (peek(']')) return ++i_, true;
        for (;;) {
            skipSpace();
            // After a comma a value must follow: in [1,] the bracket reaches number, which finds
            // no digit and fails.
            if (!value(depth + 1)) return false;
            skipSpace();
            if (peek(']')) return ++i_, true;
            if (!peek(',')) return false;
            ++i_;
        }
    }

    bool string() {
        // Steps over the opening quote, which the caller has already seen.
        ++i_;
        while (i_ < s_.size()) {
            unsigned char c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return true;
            // Control characters and the bytes of multi-byte characters pass through here
            // unexamined.
            if (c != '\\') continue;
            if (i_ >= s_.size()) return false;
            char e = s_[i_++];
            if (e == 'u') {
                for (int k = 0; k < 4; ++k, ++i_)
                    if (i_ >= s_.size() || !isHex(s_[i_])) return false;
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }

    bool number() {
        if (peek('-')) ++i_;
        // A leading zero stands alone: for 01 this method succeeds after the 0, and the remaining
        // 1 makes the caller fail.
        if (peek('0')) {
            ++i_;
        } else if (!digits()) {
            return false;
        }
        if (peek('.')) {
            ++i_;
            if (!digits()) return false;
        }
        if (peek('e') || peek('E')) {
            ++i_;
            if (peek('+') || peek('-')) ++i_;
            if (!digits()) return false;
        }
        return true;
    }

    bool digits() {
        std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        // At least one digit is required, which rejects "1." and "1e".
        return i_ > start;
    }

    bool word(std::string_view w) {
        // A longer word such as "nullx" passes here, and the x left over then fails in the caller.
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

    static bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
    void skipSpace() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\f'))
            ++i_;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

bool isJsonText(std::string_view text) { return JsonRecogniser(text).wholeText(); }

}  // namespace kw::server
