// Helpers shared by the value-model tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kw/values/values.hpp"

namespace kw::values::test {

inline std::string utf8(std::u16string_view s) { return utf16ToUtf8(s); }

// Runs f and returns the UTF-8 message of the KwError it raises ("" when none).
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const KwError& e) {
        return e.what();
    }
    return "";
}

template <class F>
std::string errorClassOf(F&& f) {
    try {
        f();
    } catch (const KwError& e) {
        return e.className();
    }
    return "";
}

}  // namespace kw::values::test
