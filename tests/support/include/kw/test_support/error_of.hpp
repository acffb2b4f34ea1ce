// The message of the exception a call throws, for tests of exact error texts.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace kw::test_support {

// what() of the std::exception f throws; "" when it throws nothing.
inline std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace kw::test_support
