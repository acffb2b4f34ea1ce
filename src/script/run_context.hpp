// The state of one Execute call, shared by the executor, property paths and namespaces.
// Internal to the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kw/script/registry.hpp"
#include "kw/values/record.hpp"
#include "kw/values/value.hpp"
#include "tree.hpp"

namespace kw::script {

class TKwScriptEngine;

// The variables of one call of a script function (or of the top level: the globals):
// one value per slot of its layout, and a record for the names the layout lacks,
// created when the first of them is written.
struct Frame {
    uint32_t layoutId = 0;
    const FrameLayout* layout = nullptr;
    kw::values::Value* slots = nullptr;
    kw::values::Ref<kw::values::TKwRecord> extra;
};

// The slot storage of a run's frames: blocks whose values never move, taken and given
// back in call order, so a call costs no allocation once the blocks exist.
class FrameStack {
public:
    // Slots for a frame of n values, all null.
    kw::values::Value* push(size_t n) {
        if (!blocks_.empty()) {
            Block& b = blocks_[current_];
            if (b.used + n <= b.size) {
                kw::values::Value* slots = b.values.get() + b.used;
                b.used += n;
                return slots;
            }
        }
        return pushIntoNextBlock(n);
    }
    // Gives back the slots of the last frame pushed (n values), releasing what they hold.
    void pop(kw::values::Value* slots, size_t n) noexcept {
        for (size_t i = 0; i < n; ++i) {
            slots[i].~Value();
            ::new (&slots[i]) kw::values::Value();
        }
        Block& b = blocks_[current_];
        b.used -= n;
        while (current_ > 0 && blocks_[current_].used == 0) --current_;
    }

private:
    kw::values::Value* pushIntoNextBlock(size_t n);

    struct Block {
        std::unique_ptr<kw::values::Value[]> values;
        size_t size = 0, used = 0;
    };
    std::vector<Block> blocks_;
    size_t current_ = 0;
};

struct RunContext : TKwCommandInfo {
    TKwScriptEngine* engine = nullptr;
    const CompiledScript* script = nullptr;
    Frame* globals = nullptr;  // the top level's frame
    Frame* frame = nullptr;    // the current scope; globals at top level
    FrameStack frames;
    // Emptied PARAMS arrays of calls that ended, unshared, for the next calls to fill
    // (capacity reserved up front: keeping one never allocates).
    std::vector<kw::values::Value> spareArrays;
    uint32_t maxDepth = 0, maxRecurse = 0;
    uint32_t maxLoop = UINT32_MAX;  // iterations a loop may run (UINT32_MAX: no bound)
    uint32_t depthLimit = 0;        // the code-depth bound in force (never 0)
    int64_t stopTime = 0;           // monotonic ms, 0 = none
    uint32_t codeDepth = 0, recurseCount = 0;
    uint32_t checkCountdown = 1;  // nodes until the clock and the memory budget are checked again
    uint64_t outputCharged = 0;   // the bytes of the output's buffer charged to the run
    bool autoCollapse = true;
    // Per built-in call node: the call record of its last call, kept for the next one
    // when the handler left it as it was given (no other holder, no fields added, name
    // unchanged); empty while a call of the node runs.
    std::vector<kw::values::Value> callRecords;
};

// Milliseconds of a monotonic clock.
int64_t tickMs() noexcept;
// Raises the time-limit error when the run's stop time has passed.
void checkTimeLimit(RunContext& ctx);
// The clock and the memory budget are checked once per this many engine nodes or
// loop iterations.
inline constexpr uint32_t kCheckInterval = 256;
// Those checks: raises the time-limit error or the budget's error.
void periodicChecks(RunContext& ctx);
// The checks of the run scope (cancel), made where the engine counts loops and calls.
void checkRunLimits(const RunContext& ctx);

// True for values that hold code: call records (CODE values, script functions, calls).
inline bool isCodeValue(const kw::values::Value& v) noexcept { return v.kind() == kw::values::kw_Function; }
// Resolves a code value met on a property path: CODE is evaluated (a variable it reads
// is read), a script function is called without arguments, another call record is
// evaluated as a call. Other values are returned as they are.
kw::values::Value resolveCodeValue(RunContext& ctx, const kw::values::Value& v);

}  // namespace kw::script
