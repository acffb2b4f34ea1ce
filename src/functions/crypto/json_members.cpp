/*
 * Validates a text as one JSON object in a single left-to-right pass, and writes strings back as
 * JSON literals. The reader's methods share one position, `at_`, and advance it as they accept
 * input; a false from one of them travels up to readTopObject, which then answers nullopt instead
 * of a partial list. Scalar values of top-level members are kept as text, while nested containers
 * run through the same value reader with the results thrown away. appendJsonString stands apart
 * and shares no state with the reader.
 */
#include "functions/crypto/json_members.hpp"

#include <cstdint>

namespace kw::functions::crypto {
namespace {

// Bounds the recursion between readValue and skipContainer, so deep input cannot exhaust the
// stack. The top object is not counted: a member's own container is level 1, level 64 still passes
// and level 65 fails.
constexpr int kMaxDepth = 64;

// Holds only a view, so the text must outlive the reader. `at_` never passes the end of the text,
// which substr and the subtraction in readHex4 rely on. A failed read may leave `at_` in the
// middle of a token, so one reader serves one text once.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    std::optional<std::vector<JsonMember>> readTopObject() {
        skipSpace();
        if (!consume('{')) return std::nullopt;
        std::vector<JsonMember> members;
        skipSpace();
        // The empty object is settled here, so inside the loop a name must follow every comma:
        // {"a":1,} fails in readString.
        if (!consume('}')) {
            for (;;) {
                JsonMember member;
                skipSpace();
                if (!readString(member.name)) return std::nullopt;
                skipSpace();
                if (!consume(':')) return std::nullopt;
                skipSpace();
                if (!readValue(member, 1)) return std::nullopt;
                // Duplicate names are all kept, in their order; which one counts is left to the
                // caller.
                members.push_back(std::move(member));
                skipSpace();
                if (consume(',')) continue;
                if (consume('}')) break;
                return std::nullopt;
            }
        }
        skipSpace();
        // Anything but white space after the closing brace, as in {} {}, makes the whole text
        // invalid.
        if (at_ != s_.size()) return std::nullopt;
        return members;
    }

private:
    bool consume(char c) {
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void skipSpace() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }

    // Matches a prefix only. Of `nullx` it takes the null, and the x then fails where the caller
    // expects a comma or a closing bracket.
    bool consumeWord(std::string_view word) {
        if (s_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    // `depth` is the level a container starting here would have. Strings and containers return
    // early; the other kinds share the last step, which copies the literal as written, so 1.50
    // stays 1.50.
    bool readValue(JsonMember& member, int depth) {
        if (at_ >= s_.size()) return false;
        const char c = s_[at_];
        if (c == '"') {
            member.kind = JsonMember::Kind::String;
            return readString(member.text);
        }
        if (c == '{' || c == '[') {
            member.kind = c == '{' ? JsonMember::Kind::Object : JsonMember::Kind::Array;
            return skipContainer(depth);
        }
        const size_t start = at_;
        if (consumeWord("true")) {
            member.kind = JsonMember::Kind::True;
        } else if (consumeWord("false")) {
            member.kind = JsonMember::Kind::False;
        } else if (consumeWord("null")) {
            member.kind = JsonMember::Kind::Null;
        } else if (readNumber()) {
            member.kind = JsonMember::Kind::Number;
        } else {
            return false;
        }
        member.text.assign(s_.substr(start, at_ - start));
        return true;
    }

    // Entered with `at_` on the opening bracket. Names and values go into `scratch` merely to be
    // checked, by the same rules as at the top level.
    bool skipContainer(int depth) {
        if (depth > kMaxDepth) return false;
        const bool object = s_[at_] == '{';
        const char close = object ? '}' : ']';
        ++at_;
        skipSpace();
        if (consume(close)) return true;
        for (;;) {
            skipSpace();
            JsonMember scratch;
            if (object) {
                if (!readString(scratch.name)) return false;
                skipSpace();
                if (!consume(':')) return false;
                skipSpace();
            }
            if (!readValue(scratch, depth + 1)) return false;
            skipSpace();
            if (consume(',')) continue;
            return consume(close);
        }
    }

    bool readDigits() {
        const size_t start = at_;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
        return at_ > start;
    }

    // Accepts 0, -0.5 and 12e+3; refuses .5 and 1. because digits must stand on both sides of the
    // point. Of 012 it takes the 0 and succeeds, and the leftover 1 makes the caller fail.
    bool readNumber() {
        consume('-');
        if (consume('0')) {
            // a leading zero stands alone
        } else if (!readDigits()) {
            return false;
        }
        if (consume('.') && !readDigits()) return false;
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (!consume('+')) consume('-');
            if (!readDigits()) return false;
        }
        return true;
    }

    // On a bad digit `at_` has already moved, which is why the surrogate branch of readString
    // saves its position first.
    bool readHex4(uint32_t& value) {
        if (s_.size() - at_ < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    // U+00E9 takes the two-byte form: 0xC0 | 3 and 0x80 | 0x29, that is C3 A9. Surrogates do not
    // arrive here, since readString combines or replaces them beforehand.
    static void appendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool readString(std::string& out) {
        out.clear();
        if (!consume('"')) return false;
        while (at_ < s_.size()) {
            const char c = s_[at_++];
            if (c == '"') return true;
            // Control characters must come escaped. The cast matters where char is signed: bytes
            // from 0x80 up would otherwise be negative and be refused too.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size()) return false;
            const char e = s_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t unit = 0;
                    if (!readHex4(unit)) return false;
                    // A high surrogate needs its low half from the escape right after it. For D83D
                    // and DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    if (unit >= 0xD800 && unit <= 0xDBFF && s_.substr(at_, 2) == "\\u") {
                        const size_t save = at_;
                        at_ += 2;
                        uint32_t low = 0;
                        if (readHex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                            break;
                        }
                        // The second escape was no low surrogate, so it is read again on its own:
                        // D83D followed by 0041 gives U+FFFD and then A.
                        at_ = save;
                    }
                    // A lone surrogate cannot be UTF-8; it stands as U+FFFD.
                    appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
                    break;
                }
                default: return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    std::string_view s_;
    size_t at_ = 0;
};

}  // namespace

std::optional<std::vector<JsonMember>> readJsonObjectMembers(std::string_view json) {
    return Reader(json).readTopObject();
}

void appendJsonString(std::string& out, std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto appendUnit = [&out](uint32_t unit) {
        out.append("\\u");
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 15];
    };
    out += '"';
    for (size_t i = 0; i < utf8.size();) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        if (b0 < 0x80) {
            if (b0 == '"' || b0 == '\\') {
                out += '\\';
                out += static_cast<char>(b0);
            } else if (b0 < 0x20) {
                appendUnit(b0);
            } else {
                out += static_cast<char>(b0);
            }
            ++i;
            continue;
        }
        // The lead byte tells how many bytes follow and which of its bits are data. For C3 A9 one
        // byte follows, and cp = (3 << 6) | 0x29 = 0xE9.
        const int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
        uint32_t cp = extra == 3 ? b0 & 0x07 : extra == 2 ? b0 & 0x0F : b0 & 0x1F;
        size_t k = 1;
        // A sequence cut off by the end of the text stops there instead of reading past it; `k`
        // ends as the number of bytes taken.
        for (; k <= static_cast<size_t>(extra) && i + k < utf8.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += k;
        // Splits what one UTF-16 unit cannot hold: 0x1F600 less 0x10000 is 0xF600, whose upper
        // bits give D83D and lower ten bits DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            appendUnit(0xD800 + (cp >> 10));
            appendUnit(0xDC00 + (cp & 0x3FF));
        } else {
            appendUnit(cp);
        }
    }
    out += '"';
}

}  // namespace kw::functions::crypto
