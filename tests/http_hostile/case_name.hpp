#pragma once
// Test-case names from the readable names of table rows: every byte that is
// not a letter or digit becomes "_".
#include <cctype>
#include <string>
#include <string_view>

namespace kw::test {

inline std::string caseName(std::string_view name) {
    std::string n(name);
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

}  // namespace kw::test
