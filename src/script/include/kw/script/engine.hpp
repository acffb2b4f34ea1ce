// The script engine: compiles script text and executes compiled scripts against a
// connection (or none) and a function group.
//
//   TKwScriptEngine engine;
//   engine.FunctionGroup = &group;
//   engine.UseHostLimits();
//   auto compiled = engine.Compile(text);          // EKwScript "[r:c] ... compiling :..." on error
//   std::u16string out = engine.ExecuteToText(connection, *compiled);
//
// A compiled script is immutable and may be executed any number of times, also from
// several threads at once (each Execute has its own run context and variables).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kw/script/registry.hpp"
#include "kw/script/run_scope.hpp"
#include "kw/values/value.hpp"

namespace kw::script {

// The compiled tree (tree.hpp, private to the engine): hosts only hold it.
struct CompiledScript;

// The limits the hosts (script pages, Include, tasks) run with.
inline constexpr uint32_t kHostMaxCodeDepth = 500;
inline constexpr uint32_t kHostMaxRecursion = 300;
inline constexpr uint32_t kHostMaxLoopCount = 100000;
inline constexpr uint32_t kHostMaxExecutionTime = 10800;  // seconds
// Nesting of engine nodes allowed even when the code-depth limit is lifted (0); it keeps
// the executor's recursion within the thread's stack.
inline constexpr uint32_t kHardMaxCodeDepth = 3000;

// The designed texts of the run limits.
inline constexpr std::u16string_view kMsgTimeLimit = u"Script Execution Time Limit exceeded.";
inline constexpr std::u16string_view kMsgCodeDepth = u"Maximum Script code depth exceeded.";
inline constexpr std::u16string_view kMsgLoopCount = u"Maximum Loop count exceeded";
inline constexpr std::u16string_view kMsgRecursion = u"Maximum allowed Recursion Depth exceeded.";

class TKwScriptEngine : public TKwAbsCommand {
public:
    TKwFunctionGroup* FunctionGroup = nullptr;
    bool DenyKWFunctionCalls = false;
    bool DenyScriptFunctionCalls = false;
    bool AutoCollapseArrays = true;
    uint32_t MaxCodeDepth = 0;      // 0 = no limit
    uint32_t MaxRecursion = 0;      // 0 = no limit
    uint32_t MaxLoopCount = 0;      // 0 = no limit
    uint32_t MaxExecutionTime = 0;  // seconds, 0 = no limit

    // Sets the four limits to the hosts' values.
    void UseHostLimits();
    // Lifts all four limits.
    void LiftLimits();

    const std::u16string& ScriptOpen() const noexcept { return open_; }
    const std::u16string& ScriptClose() const noexcept { return close_; }
    // "Need 2 characters for Script opening" / "... closing" unless exactly two characters.
    void SetScriptOpen(std::u16string open);
    void SetScriptClose(std::u16string close);

    // Compiles a script; fileName's name part is quoted in compile errors.
    std::shared_ptr<const CompiledScript> Compile(std::u16string_view script, std::u16string_view fileName = {});

    // Runs a compiled script and returns its output text: the literal segments and the
    // text forms of the values of the code blocks, in order. "Need a FunctionGroup to
    // execute a Script." without a group. Run errors leave as EKwScript with the chain of
    // position labels; errors of a built-in called directly in a block pass unchanged.
    // `run` is the run this execution belongs to (a page and the scripts it includes
    // share one); without one the execution is a run of its own, whose held resources
    // are released when it returns. The run's deadline becomes the earlier of its own
    // and this engine's MaxExecutionTime; a cancelled run ends with kMsgCancelled.
    std::u16string ExecuteToText(Sender connection, const CompiledScript& script, RunScope* run = nullptr);
    // The same, the output held in a text value.
    kw::values::Value Execute(Sender connection, const CompiledScript& script, bool Recursive = false,
                              RunScope* run = nullptr);

    // Call records of code values ("@" CODE, "!!" script functions) that data
    // evaluation meets are handed back here.
    bool Call_Execute(TKwCommandInfo& info, TKwFunctionInfo& Param, TKwValue& Result) override;
    bool Function_Exists(std::u16string_view Name) const override;

private:
    std::u16string open_ = u"<?";
    std::u16string close_ = u"?>";
};

// Compiles and runs `text` with `group`, no connection, and the host limits unless
// `noLimits`. For the command-line runner and tests.
std::u16string runScriptText(std::u16string_view text, TKwFunctionGroup& group, bool noLimits = false);

}  // namespace kw::script
