// The module TdmHTTP registered and started on a temporary server root (host
// lines "*=./res", "/up=./up", "/cache=./cache"), published as the process state
// for the duration of a test, and calls of its functions the way the engine
// makes them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kw/functions/http/http_functions.hpp"
#include "kw/script/registry.hpp"
#include "kw/script/run_scope.hpp"
#include "kw/values/values.hpp"

namespace kw::functions::http::testing {

using kw::values::Value;

// What one call gave: its value, or the message it raised.
struct Outcome {
    Value value;
    bool raised = false;
    std::string error;  // UTF-8 message when raised
    std::string text() const { return kw::values::utf16ToUtf8(value.GetText()); }
};

inline Value T(std::string_view utf8) { return Value::Text(kw::values::u16(utf8)); }
inline Value I(int64_t v) { return Value::LargeInt(v); }
inline Value B(bool v) { return Value::Boolean(v); }

class HttpModuleTest : public ::testing::Test {
protected:
    // srvConfig: the SrvConfig.ini text (its [HTTP] keys configure the module).
    explicit HttpModuleTest(const std::string& srvConfig = "");
    ~HttpModuleTest() override;

    Outcome call(std::u16string_view name, const std::vector<Value>& args);
    Outcome call(std::u16string_view name, const std::vector<Value>& args, kw::script::RunScope& run);

    const std::filesystem::path& root() const { return root_; }
    void writeFile(const std::string& relative, const std::string& bytes) const;

private:
    std::filesystem::path root_;
    std::unique_ptr<kw::functions::FunctionModuleSet> modules_;
    kw::script::TKwFunctionGroup group_;
};

}  // namespace kw::functions::http::testing
