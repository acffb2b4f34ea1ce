// The name-value lists a script sees: the request's query and form parameters,
// cookies and header lines. Items keep their order; names are looked up
// ignoring ASCII letter case.
//
// Text form: the items joined by the delimiter, each written name + separator +
// value (an item with an empty value is written as its name alone):
//   query, parameters   "&"    between items, "=" inside      id=3&name=x
//   cookies             "; "   between items, "=" inside      sid=ab; theme=dark
//   header lines        CRLF   between lines, ": " inside     Host: x\r\nAccept: */*
// SetText splits the same way (at the first separator inside an item; blanks
// around the delimiter are dropped).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kw/script/connection.hpp"

namespace kw::server {

class NameValueList : public kw::script::IKwNameValueList {
public:
    using Item = std::pair<std::u16string, std::u16string>;

    NameValueList(std::u16string delimiter, std::u16string separator);

    // A list whose writes refuse CR, LF and NUL in names and values (texts that
    // go into response headers), raising messageOnBreak.
    void refuseLineBreaks(std::u16string messageOnBreak) { breakMessage_ = std::move(messageOnBreak); }

    std::u16string Text() const override;
    void SetText(std::u16string_view text) override;
    std::u16string Delimiter() const override { return delimiter_; }
    void SetDelimiter(std::u16string_view delimiter) override { delimiter_ = delimiter; }
    int Count() const override { return int(items_.size()); }
    std::u16string NameAt(int i) const override;
    std::u16string ValueAt(int i) const override;
    void SetNameAt(int i, std::u16string_view name) override;
    void SetValueAt(int i, std::u16string_view value) override;
    std::optional<std::u16string> Find(std::u16string_view name) const override;
    void Set(std::u16string_view name, std::u16string_view value) override;

    // Appends an item even when the name is present.
    void Add(std::u16string_view name, std::u16string_view value);
    void Remove(std::u16string_view name);
    const std::vector<Item>& items() const noexcept { return items_; }

private:
    void check(std::u16string_view text) const;

    std::u16string delimiter_;
    std::u16string separator_;
    std::u16string breakMessage_;  // empty: line breaks allowed
    std::vector<Item> items_;
};

}  // namespace kw::server
