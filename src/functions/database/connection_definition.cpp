/*
 * Turns a definition text into a list of parameters in written order and answers lookups on it.
 * parse fills the list once, keeping repeated names; value scans it from the front. valueOr, utf8,
 * flag and withoutPassword go through value, so a missing key ends in their fallback, an empty
 * text, the default or the unchanged message. maskedText walks the whole list instead.
 */
#include "functions/database/connection_definition.hpp"

#include "kw/host/paths.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database {

using kw::values::asciiLower;

namespace {

bool sameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (kw::values::asciiLower(a[i]) != kw::values::asciiLower(b[i])) return false;
    return true;
}

// Strips spaces and tabs only. The result is a view into the caller's text and must not outlive
// it.
std::u16string_view trimmed(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
    return s;
}

std::u16string replaceAll(std::u16string_view text, std::u16string_view what, std::u16string_view with) {
    std::u16string out;
    size_t from = 0;
    // The search resumes behind the match in the source text, so a replacement that itself
    // contains `what` is not replaced again. `what` must not be empty: `from` would then never
    // advance.
    for (size_t at; (at = text.find(what, from)) != std::u16string_view::npos; from = at + what.size()) {
        out.append(text.substr(from, at - from));
        out.append(with);
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

ConnectionDefinition ConnectionDefinition::parse(std::u16string name, std::u16string_view text,
                                                 const std::filesystem::path& root) {
    const std::u16string rootWithSlash = kw::server::rootText(root);
    ConnectionDefinition def;
    def.name_ = std::move(name);
    std::u16string_view rest = text;
    while (!rest.empty()) {
        size_t semi = rest.find(u';');
        std::u16string_view part = rest.substr(0, semi);
        // Without a further semicolon the part is all that remained, and the empty rest ends the
        // loop.
        rest = semi == std::u16string_view::npos ? std::u16string_view() : rest.substr(semi + 1);
        // Only the first "=" splits, so "A=b=c" gives A the value "b=c".
        size_t eq = part.find(u'=');
        if (eq == std::u16string_view::npos) continue;
        std::u16string_view key = trimmed(part.substr(0, eq));
        if (key.empty()) continue;
        std::u16string_view raw = part.substr(eq + 1);
        // The value is not trimmed, so "./" counts only directly after the "=". With the root text
        // "/srv/", "./db/x" becomes "/srv/db/x" and "a,.\b" becomes "a,/srv/b".
        std::u16string value = raw.starts_with(u"./") ? rootWithSlash + replaceAll(raw.substr(2), u".\\", rootWithSlash)
                                                      : replaceAll(raw, u".\\", rootWithSlash);
        def.parameters_.push_back({std::u16string(key), std::move(value)});
    }
    return def;
}

std::optional<std::u16string> ConnectionDefinition::value(std::u16string_view key) const {
    for (const auto& p : parameters_)
        if (sameName(p.name, key)) return p.value;
    return std::nullopt;
}

std::u16string ConnectionDefinition::valueOr(std::u16string_view key, std::u16string_view fallback) const {
    auto v = value(key);
    return v ? *v : std::u16string(fallback);
}

std::string ConnectionDefinition::utf8(std::u16string_view key) const {
    auto v = value(key);
    return v ? kw::values::utf16ToUtf8(*v) : std::string();
}

bool ConnectionDefinition::flag(std::u16string_view key, bool def) const {
    auto v = value(key);
    if (!v) return def;
    // Spaces around the word are ignored, so " YES " reads as true; an empty or unknown word falls
    // through to `def`.
    std::u16string s = asciiLower(trimmed(*v));
    if (s == u"true" || s == u"yes" || s == u"on" || s == u"1") return true;
    if (s == u"false" || s == u"no" || s == u"off" || s == u"0") return false;
    return def;
}

std::u16string ConnectionDefinition::maskedText() const {
    std::u16string out;
    for (const auto& p : parameters_) {
        if (!out.empty()) out += u';';
        out += p.name;
        out += u'=';
        out += sameName(p.name, kKeyPassword) ? std::u16string(u"***") : p.value;
    }
    return out;
}

std::u16string ConnectionDefinition::withoutPassword(std::u16string message) const {
    auto password = value(kKeyPassword);
    // An empty password has to stop here, because replaceAll would never finish with an empty
    // search text.
    if (!password || password->empty()) return message;
    return replaceAll(message, *password, u"***");
}

}  // namespace kw::functions::database
