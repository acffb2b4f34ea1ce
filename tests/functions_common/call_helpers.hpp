// Calls registered functions the way the script engine does: a call record with
// the positional arguments in "PARAMS", run through the function group.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kw/functions/common/common_functions.hpp"
#include "kw/script/registry.hpp"
#include "kw/values/values.hpp"

namespace kw::functions::testing {

using kw::values::Value;

// What one call gave: its value, or the message it raised.
struct Outcome {
    Value value;
    bool raised = false;
    std::string error;      // UTF-8 message when raised
    std::string className;  // class of the raised KwError
    std::string text() const { return kw::values::utf16ToUtf8(value.GetText()); }
    std::string json() const { return value.toJSON(); }
};

// The group with every function of the common library, built once.
kw::script::TKwFunctionGroup& commonGroup();

Outcome invoke(kw::script::TKwFunctionGroup& group, std::u16string_view name, const std::vector<Value>& args);
inline Outcome invoke(std::u16string_view name, const std::vector<Value>& args = {}) {
    return invoke(commonGroup(), name, args);
}

inline Value T(const char* utf8) { return Value::Text(kw::values::u16(utf8)); }
inline Value I(int64_t v) { return Value::LargeInt(v); }
inline Value F(double v) { return Value::Float(v); }
inline Value Null() { return Value(); }

// A server root in a temporary folder with host lines "*=./res" and
// "/up=./up", published as the process state for the duration of a test.
class TempServerRoot {
public:
    explicit TempServerRoot(bool safeMode = true);
    ~TempServerRoot();
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path up() const { return root_ / "up"; }
    std::filesystem::path res() const { return root_ / "res"; }

private:
    std::filesystem::path root_;
};

void writeText(const std::filesystem::path& p, const std::string& content);
std::string readText(const std::filesystem::path& p);

}  // namespace kw::functions::testing
