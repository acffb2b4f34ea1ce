// The database tests' harness: a server root in a temporary folder (published as
// the server state, so ".\" and the cache folder point into it), the database
// functions registered with a state of their own, and scripts run against them.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "functions/database/database_state.hpp"
#include "functions/database/function_table.hpp"
#include "kw/host/server_state.hpp"
#include "kw/script/engine.hpp"
#include "kw/values/array.hpp"
#include "kw/values/error.hpp"
#include "kw/values/function_info.hpp"
#include "kw/values/holder.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::database::testing {

class DatabaseTest : public ::testing::Test {
protected:
    DatabaseTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kw-db-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        std::filesystem::create_directories(root_ / "cache");
        auto state = std::make_shared<kw::server::ServerState>();
        state->root = root_;
        kw::server::publishServerState(state);
        kw::functions::registerFunctions(group_, databaseFunctionTable(), &state_);
    }
    ~DatabaseTest() override {
        kw::server::publishServerState(std::make_shared<kw::server::ServerState>());
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // The script's output, or "ERROR: " + the message it raised.
    std::string run(std::string_view script, kw::script::RunScope* scope = nullptr, uint32_t seconds = 0) {
        kw::script::TKwScriptEngine engine;
        engine.FunctionGroup = &group_;
        engine.MaxExecutionTime = seconds;
        try {
            auto compiled = engine.Compile(kw::values::u16(script));
            return kw::values::utf16ToUtf8(engine.ExecuteToText(nullptr, *compiled, scope));
        } catch (const kw::values::KwError& e) {
            return std::string("ERROR: ") + e.what();
        }
    }

    // The value one call leaves, called the way the engine calls a function
    // (arguments as given); throws the call's KwError.
    kw::values::Value invoke(std::u16string name, std::initializer_list<kw::values::Value> args,
                             kw::script::RunScope* scope = nullptr) {
        auto call = kw::values::TKwFunctionInfo::create(std::move(name));
        kw::values::TKwArray* params = call->NewArray(u"PARAMS");
        for (const kw::values::Value& v : args) params->Add(v);
        kw::script::TKwCommandInfo info;
        info.group = &group_;
        info.run = scope;
        kw::values::TKwValue result;
        if (!group_.Call_Execute(info, *call, result)) throw std::runtime_error("function not found");
        return result.Get();
    }

    // Declares `name` as an SQLite file below the root.
    void sqlite(std::string_view name, std::string_view extra = "") {
        ASSERT_EQ(run("<?DBConn('" + std::string(name) + "','DriverID=SQLite;Database=.\\" + std::string(name) + ".db" +
                      std::string(extra) + "')?>"),
                  "T");
    }

    std::filesystem::path root_;
    DatabaseState state_;
    kw::script::TKwFunctionGroup group_;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Runs a shell command and returns its standard output; throws when it fails.
inline std::string shell(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed: " + command);
    std::string out;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    if (::pclose(pipe) != 0) throw std::runtime_error("command failed: " + command + "\n" + out);
    return out;
}

}  // namespace kw::functions::database::testing
