// Compiles arbitrary script text. Input: a flag byte (bit 0 and 1: deny built-in
// and script function calls; bit 2: the four bytes after it are the opening and
// closing pairs), then the text as UTF-8. Checked:
//   - compiling fails only with the engine's error type, as class EKwScript with
//     a message that starts with the "[row:column]" of a place in the text;
//   - the same text compiles the same way twice;
//   - a text without an opening pair is all literal: it compiles and runs to
//     itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "kw/fuzz/require.hpp"
#include "kw/script/engine.hpp"
#include "kw/script/registry.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace {

using kw::fuzz::require;

using kw::values::KwError;

kw::script::TKwFunctionGroup& group() {
    static kw::script::TKwFunctionGroup g;
    return g;
}

// The outcome of one compilation: "" when it compiled, else the error message.
std::u16string compile(kw::script::TKwScriptEngine& engine, std::u16string_view text) {
    try {
        engine.Compile(text, u"fuzz.kws");
        return {};
    } catch (const KwError& e) {
        require(e.className() == "EKwScript", "a compile error of another class");
        require(!e.message().empty(), "a compile error without a message");
        return e.message();
    }
}

// The "[row:column]" a compile error starts with must name a place in the text
// (column: at most one past the end of its row).
void checkPosition(std::u16string_view message, std::u16string_view text) {
    require(message.size() > 4 && message[0] == u'[', "a compile error without its position");
    std::size_t colon = message.find(u':');
    std::size_t close = message.find(u']');
    require(colon != std::u16string_view::npos && close != std::u16string_view::npos && colon < close,
            "a compile error without its position");
    auto number = [](std::u16string_view digits) {
        std::uint64_t n = 0;
        require(!digits.empty() && digits.size() < 12, "a position that is not a number");
        for (char16_t c : digits) {
            require(c >= u'0' && c <= u'9', "a position that is not a number");
            n = n * 10 + (c - u'0');
        }
        return n;
    };
    std::uint64_t row = number(message.substr(1, colon - 1));
    std::uint64_t col = number(message.substr(colon + 1, close - colon - 1));
    std::uint64_t rowStart = 0, rowsSeen = 1;
    for (std::size_t i = 0; i < text.size() && rowsSeen < row; ++i)
        if (text[i] == u'\n') ++rowsSeen, rowStart = i + 1;
    require(row >= 1 && rowsSeen == row, "an error position past the last row");
    std::size_t rowEnd = text.find(u'\n', rowStart);
    std::uint64_t rowLength = (rowEnd == std::u16string_view::npos ? text.size() : rowEnd) - rowStart;
    require(col >= 1 && col <= rowLength + 1, "an error position past the end of its row");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    kw::script::TKwScriptEngine engine;
    engine.FunctionGroup = &group();
    engine.DenyKWFunctionCalls = flags & 1;
    engine.DenyScriptFunctionCalls = flags & 2;
    if (flags & 4) {
        if (rest.size() < 4) return 0;
        std::u16string open = kw::values::utf8ToUtf16(rest.substr(0, 2));
        std::u16string close = kw::values::utf8ToUtf16(rest.substr(2, 2));
        if (open.size() != 2 || close.size() != 2) return 0;  // the engine refuses other pairs
        engine.SetScriptOpen(open);
        engine.SetScriptClose(close);
        rest.remove_prefix(4);
    }
    std::u16string text = kw::values::utf8ToUtf16(rest);

    std::u16string first = compile(engine, text);
    require(compile(engine, text) == first, "the same text compiled differently");
    if (!first.empty()) checkPosition(first, text);

    if (text.find(engine.ScriptOpen()) == std::u16string::npos) {
        require(first.empty(), "literal text failed to compile");
        auto compiled = engine.Compile(text);
        require(engine.ExecuteToText(nullptr, *compiled) == text, "literal text did not run to itself");
    }
    return 0;
}
