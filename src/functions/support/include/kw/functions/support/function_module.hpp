// The contract of a function module: one family of built-in functions together with
// the state those functions share (a connection pool, an HTTP client's settings, the
// task table), and the set of modules a process runs.
//
// Life of a module, driven by the host (the server or the command-line runner):
//   registerFunctions  once, before any script runs: the module adds its tables to
//                      the one function group, with itself (or a part of itself) as
//                      the state its handlers reach through Call::state();
//   start              after the configuration is read and before the listener
//                      opens; an exception stops the start of the server;
//   stop               after the listener has stopped, requests in flight are done
//                      and task threads have ended; modules stop in reverse order.
// A module whose functions need no shared state leaves start and stop empty.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "kw/host/settings_file.hpp"

namespace kw::script {
class TKwFunctionGroup;
}

namespace kw::functions {

// What a module may read when it starts.
struct ModuleEnvironment {
    std::filesystem::path root;         // the server root (folder of SrvConfig.ini)
    kw::server::SettingsFile settings;  // SrvConfig.ini, for the module's own keys (in the settings table)
    bool readOnly = false;              // the command-line runner: write no settings, open no ports
};

class FunctionModule {
public:
    virtual ~FunctionModule() = default;
    // The designed name of the module (e.g. "TdmCommon").
    virtual std::u16string_view name() const noexcept = 0;
    virtual void registerFunctions(kw::script::TKwFunctionGroup& group) = 0;
    virtual void start(const ModuleEnvironment& env) {}
    virtual void stop() {}
};

// A module whose functions share no state: its name and the routine that registers
// its tables.
std::unique_ptr<FunctionModule> statelessModule(std::u16string_view name,
                                                void (*registerAll)(kw::script::TKwFunctionGroup& group));

// The modules of one process, in registration order. Owns them.
class FunctionModuleSet {
public:
    FunctionModuleSet() = default;
    explicit FunctionModuleSet(std::vector<std::unique_ptr<FunctionModule>> modules);
    FunctionModuleSet(const FunctionModuleSet&) = delete;
    FunctionModuleSet& operator=(const FunctionModuleSet&) = delete;
    // Stops the modules that were started and not yet stopped.
    ~FunctionModuleSet();

    void add(std::unique_ptr<FunctionModule> module);
    // Each module's functions, in module order.
    void registerAll(kw::script::TKwFunctionGroup& group);
    // Starts each module in order; when one throws, the ones already started are
    // stopped again (in reverse order) and the exception passes on.
    void startAll(const ModuleEnvironment& env);
    // Stops the started modules in reverse order. Idempotent; never throws.
    void stopAll() noexcept;

    const std::vector<std::unique_ptr<FunctionModule>>& modules() const noexcept { return modules_; }

private:
    std::vector<std::unique_ptr<FunctionModule>> modules_;
    size_t started_ = 0;  // modules_[0, started_) are running
};

}  // namespace kw::functions
