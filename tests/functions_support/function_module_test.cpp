// The module contract: registration with state, start in order, stop in reverse,
// a failed start undone.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kw/functions/support/conventions.hpp"
#include "kw/functions/support/function_module.hpp"
#include "kw/script/engine.hpp"
#include "kw/script/registry.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions {
namespace {

// State for one module instance; its address is what registration passes along, and handlers get
// it back through call.state<Counter>().
struct Counter {
    int calls = 0;
};

// The pre-increment makes the first call return 1, and the count lives on between calls because
// the state belongs to the module, not to the call.
void countCall(Call& call) { call.setInteger(++call.state<Counter>().calls); }

constexpr FunctionSpec kCountTable[] = {
    {.name = u"Count", .style = ArgStyle::WholeText, .handler = countCall},
};

// A module that logs its life into a shared list and may refuse to start.
class LoggingModule : public FunctionModule {
public:
    LoggingModule(std::string name, std::vector<std::string>& log, bool failStart = false)
        : name_(kw::values::utf8ToUtf16(name)), log_(log), failStart_(failStart) {}
    std::u16string_view name() const noexcept override { return name_; }
    void registerFunctions(kw::script::TKwFunctionGroup& group) override {
        log_.push_back("register " + kw::values::utf16ToUtf8(name_));
        // Only a module named "counting" adds Count to the group. The group is given the address
        // of counter_, so the module has to stay at one address while scripts can call it; the
        // tests hold it through a unique_ptr.
        if (name_ == u"counting") kw::functions::registerFunctions(group, kCountTable, &counter_);
    }
    void start(const ModuleEnvironment& env) override {
        // Throws before the log line is written, so a refused start leaves no "start" entry.
        if (failStart_) throw std::runtime_error("no start");
        log_.push_back("start " + kw::values::utf16ToUtf8(name_));
    }
    void stop() override { log_.push_back("stop " + kw::values::utf16ToUtf8(name_)); }

private:
    std::u16string name_;
    // Held by reference, so the list must outlive the module; each test declares log before its
    // set.
    std::vector<std::string>& log_;
    bool failStart_;
    Counter counter_;
};

// An environment over a root with no settings file.
ModuleEnvironment noSettings() { return {"/nonexistent", kw::server::IniFile("/nonexistent/SrvConfig.ini")}; }

TEST(FunctionModules, HandlersReachTheirModulesState) {
    std::vector<std::string> log;
    FunctionModuleSet set;
    set.add(std::make_unique<LoggingModule>("counting", log));
    kw::script::TKwFunctionGroup group;
    set.registerAll(group);
    // Both calls sit in one script and reach the same Counter, hence 1 and then 2.
    EXPECT_EQ(kw::values::utf16ToUtf8(kw::script::runScriptText(u"<? Count() ?>,<? Count() ?>", group)), "1,2");
}

TEST(FunctionModules, StartInOrderStopInReverseOnce) {
    std::vector<std::string> log;
    {
        FunctionModuleSet set;
        set.add(std::make_unique<LoggingModule>("a", log));
        set.add(std::make_unique<LoggingModule>("b", log));
        kw::script::TKwFunctionGroup group;
        set.registerAll(group);
        set.startAll(noSettings());
        set.stopAll();
        // A second stopAll must add no lines to the log.
        set.stopAll();
    }  // the destructor finds nothing left to stop
    EXPECT_EQ(log, (std::vector<std::string>{"register a", "register b", "start a", "start b", "stop b", "stop a"}));
}

TEST(FunctionModules, AFailedStartStopsTheModulesAlreadyStarted) {
    std::vector<std::string> log;
    FunctionModuleSet set;
    set.add(std::make_unique<LoggingModule>("a", log));
    set.add(std::make_unique<LoggingModule>("b", log, true));
    set.add(std::make_unique<LoggingModule>("c", log));
    EXPECT_THROW(set.startAll(noSettings()), std::runtime_error);
    // b threw, so it is neither logged as started nor stopped, and c is never reached. Only a gets
    // its stop.
    EXPECT_EQ(log, (std::vector<std::string>{"start a", "stop a"}));
}

}  // namespace
}  // namespace kw::functions
