/*
 * Runs one script from file to standard output. The file is read first, so an unreadable one ends
 * the run before any settings are loaded. The server state is then published, and only after that
 * are the function modules registered and started, because they take their root from it. The
 * engine compiles and executes against the filled group, and the collected text is written only
 * once the run has ended without an exception.
 */
#include "script_runner.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "kw/host/server_config.hpp"
#include "kw/host/server_state.hpp"
#include "kw/module_list/function_modules.hpp"
#include "kw/script/engine.hpp"
#include "kw/script/registry.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::app {

namespace {

// Reads the whole file; false with errno's text in `error` when it cannot be read.
bool readFile(const std::string& path, std::string& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "read error";
        return false;
    }
    return true;
}

// Loads SrvConfig.ini of the server root without writing anything back and publishes
// it, so that functions see the same settings as under the server.
void publishConfig(const std::string& rootOption) {
    // Works on a copy of the current state and publishes it whole at the end. The order matters:
    // the configuration is loaded from state->root, and the instance id is derived from that
    // configuration. An empty option keeps the root the state already has.
    auto state = std::make_shared<kw::server::ServerState>(*kw::server::serverState());
    if (!rootOption.empty()) state->root = std::filesystem::absolute(rootOption);
    state->config = kw::server::loadServerConfig(state->root, kw::server::ConfigLoad::ReadOnly);
    state->serverVer = kw::server::serverVersion();
    state->instanceId = kw::server::instanceIdFor(state->config, state->config.srvPort);
    kw::server::publishServerState(std::move(state));
}

}  // namespace

int runScriptFile(const ScriptRunOptions& options) {
    std::string bytes, error;
    if (!readFile(options.scriptFile, bytes, error)) {
        std::fprintf(stderr, "kwelbrix: can not read script file %s: %s\n", options.scriptFile.c_str(), error.c_str());
        return 1;
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    try {
        publishConfig(options.serverRoot);
        // Declared before the group and the engine, so it is destroyed after both of them.
        kw::functions::FunctionModuleSet modules(kw::functions::makeFunctionModules());
        kw::script::TKwFunctionGroup group;
        modules.registerAll(group);
        auto root = kw::server::serverState()->root;
        modules.startAll({root, kw::server::IniFile(root / kw::server::kConfigFileName), true});
        kw::script::TKwScriptEngine engine;
        engine.FunctionGroup = &group;
        if (!options.noLimits) engine.UseHostLimits();
        auto compiled = engine.Compile(kw::values::utf8ToUtf16(bytes));
        std::string out = kw::values::utf16ToUtf8(engine.ExecuteToText(nullptr, *compiled));
        // Written by length, so a NUL inside the output does not cut it short.
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        return 0;
    } catch (const kw::values::KwError& e) {
        // KwError carries UTF-16 text, which needs converting before it is printed.
        std::string msg = kw::values::utf16ToUtf8(e.message());
        std::fprintf(stderr, "%s\n", msg.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

}  // namespace kw::app
