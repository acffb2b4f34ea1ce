// The state of one Execute call, shared by the executor, property paths and namespaces.
// Internal to the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kw/values/record.hpp"
#include "kw/values/value.hpp"
#include "kw/script/registry.hpp"
#include "tree.hpp"

namespace kw::script {

class TKwScriptEngine;

struct RunContext : TKwCommandInfo {
    TKwScriptEngine* engine = nullptr;
    const CompiledScript* script = nullptr;
    kw::values::Ref<kw::values::TKwRecord> globals;
    kw::values::TKwRecord* locals = nullptr;  // the current scope; globals at top level
    uint32_t maxDepth = 0, maxRecurse = 0, maxLoop = 0;
    uint32_t depthLimit = 0;                  // the code-depth bound in force (never 0)
    int64_t stopTime = 0;                     // monotonic ms, 0 = none
    uint32_t codeDepth = 0, recurseCount = 0;
    uint32_t timeCountdown = 1;               // nodes until the clock is read again
    bool autoCollapse = true;
    // Per variable node: where its name was last found in the current scope and in the
    // globals (checked by name before use, so a stale entry only costs a lookup).
    // Scope records only ever gain fields, so a name found at an index stays there for
    // the scope's life; `serial` tells scopes apart that reuse an address.
    struct SlotCache {
        const kw::values::TKwRecord* record = nullptr;
        uint64_t serial = 0;
        uint32_t index = 0;
    };
    uint64_t localsSerial = 0;  // serial of the current scope (the globals are 0)
    uint64_t nextSerial = 0;
    std::vector<SlotCache> slotCache;  // 2 entries per variable node
    // Per built-in call node: the call record of its last call, kept for the next one
    // when the handler left it as it was given (no other holder, no fields added, name
    // unchanged); empty while a call of the node runs.
    std::vector<kw::values::Value> callRecords;
};

// Milliseconds of a monotonic clock.
int64_t tickMs() noexcept;
// Raises the time-limit error when the run's stop time has passed.
void checkTimeLimit(RunContext& ctx);
// The checks of the run scope (cancel), made where the engine counts loops and calls.
void checkRunLimits(const RunContext& ctx);

// True for values that hold code: call records (CODE values, script functions, calls).
inline bool isCodeValue(const kw::values::Value& v) noexcept { return v.kind() == kw::values::kw_Function; }
// Resolves a code value met on a property path: CODE is evaluated (a variable it reads
// is read), a script function is called without arguments, another call record is
// evaluated as a call. Other values are returned as they are.
kw::values::Value resolveCodeValue(RunContext& ctx, const kw::values::Value& v);

}  // namespace kw::script
