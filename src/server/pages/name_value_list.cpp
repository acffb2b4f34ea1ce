/*
 * Keeps name and value pairs in order and converts them to and from one text, such as a header or
 * parameter list. Lookups ignore ASCII case and take the first match, while Add allows a name to
 * occur more than once. The writing methods that take text run it through check before they store
 * anything, so a refused text leaves the list as it was.
 */
#include "kw/server/pages/name_value_list.hpp"

#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

std::u16string_view trim(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

NameValueList::NameValueList(std::u16string delimiter, std::u16string separator)
    : delimiter_(std::move(delimiter)), separator_(std::move(separator)) {}

// Does nothing until a break message is set; from then on CR, LF and NUL raise that message.
void NameValueList::check(std::u16string_view text) const {
    if (breakMessage_.empty()) return;
    for (char16_t c : text)
        if (c == u'\r' || c == u'\n' || c == u'\0') kw::values::raise(breakMessage_);
}

std::u16string NameValueList::Text() const {
    std::u16string out;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i) out += delimiter_;
        out += items_[i].first;
        // An empty value writes the name alone, so reading the text back cannot tell "a" from
        // "a=".
        if (!items_[i].second.empty()) {
            out += separator_;
            out += items_[i].second;
        }
    }
    return out;
}

void NameValueList::SetText(std::u16string_view text) {
    // Filled aside and moved in at the end, so a piece that check refuses leaves the old items
    // whole.
    std::vector<Item> items;
    // Matching uses the marks without their blanks: with the delimiter "; " both "a=1;b=2" and
    // "a=1; b=2" give two items. A mark made only of blanks is used as it stands.
    std::u16string_view sep = trim(separator_).empty() ? std::u16string_view(separator_) : trim(separator_);
    std::u16string_view delim = trim(delimiter_).empty() ? std::u16string_view(delimiter_) : trim(delimiter_);
    while (!text.empty()) {
        std::size_t cut = delim.empty() ? std::u16string_view::npos : text.find(delim);
        std::u16string_view piece = text.substr(0, cut);
        text = cut == std::u16string_view::npos ? std::u16string_view() : text.substr(cut + delim.size());
        piece = trim(piece);
        if (piece.empty()) continue;
        // Only the first separator splits, so with "=" the piece "a=b=c" gives the name "a" and
        // the value "b=c". A piece without one is a name with an empty value.
        std::size_t at = piece.find(sep);
        std::u16string_view name = trim(piece.substr(0, at));
        std::u16string_view value =
            at == std::u16string_view::npos ? std::u16string_view() : piece.substr(at + sep.size());
        // Blanks before the value are dropped only when the separator itself has blanks around it,
        // as ": " does; with a bare "=" they belong to the value.
        if (separator_ != sep) value = trim(value);
        check(name);
        check(value);
        items.emplace_back(std::u16string(name), std::u16string(value));
    }
    items_ = std::move(items);
}

std::u16string NameValueList::NameAt(int i) const {
    return i >= 0 && std::size_t(i) < items_.size() ? items_[i].first : std::u16string();
}

std::u16string NameValueList::ValueAt(int i) const {
    return i >= 0 && std::size_t(i) < items_.size() ? items_[i].second : std::u16string();
}

void NameValueList::SetNameAt(int i, std::u16string_view name) {
    check(name);
    // An index out of range is ignored, but the text has been checked by then and may already have
    // raised.
    if (i >= 0 && std::size_t(i) < items_.size()) items_[i].first = name;
}

void NameValueList::SetValueAt(int i, std::u16string_view value) {
    check(value);
    if (i >= 0 && std::size_t(i) < items_.size()) items_[i].second = value;
}

std::optional<std::u16string> NameValueList::Find(std::u16string_view name) const {
    for (const auto& [n, v] : items_)
        if (kw::values::asciiIEquals(n, name)) return v;
    return std::nullopt;
}

void NameValueList::Set(std::u16string_view name, std::u16string_view value) {
    check(name);
    check(value);
    // Only the first match is replaced; later items of the same name stay.
    for (auto& [n, v] : items_) {
        if (kw::values::asciiIEquals(n, name)) {
            v = value;
            return;
        }
    }
    items_.emplace_back(std::u16string(name), std::u16string(value));
}

void NameValueList::Add(std::u16string_view name, std::u16string_view value) {
    check(name);
    check(value);
    items_.emplace_back(std::u16string(name), std::u16string(value));
}

void NameValueList::Remove(std::u16string_view name) {
    // Unlike Set, this acts on every item with the name.
    std::erase_if(items_, [&](const Item& it) { return kw::values::asciiIEquals(it.first, name); });
}

}  // namespace kw::server
