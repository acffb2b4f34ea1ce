// The executor: evaluates the nodes of a compiled script in a run context.
#include <algorithm>
#include <chrono>
#include <new>
#include <type_traits>

#include "compiler.hpp"
#include "kw/script/engine.hpp"
#include "kw/values/array.hpp"
#include "kw/values/dataset.hpp"
#include "kw/values/function_info.hpp"
#include "kw/values/record.hpp"
#include "kw/values/text_forms.hpp"
#include "kw/values/utf.hpp"
#include "namespaces.hpp"
#include "operators.hpp"
#include "path_buffer.hpp"
#include "paths.hpp"
#include "run_context.hpp"
#include "script_errors.hpp"

namespace kw::script {

using namespace kw::values;
using namespace std::string_view_literals;

int64_t tickMs() noexcept {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void checkTimeLimit(RunContext& ctx) {
    if (ctx.stopTime && tickMs() > ctx.stopTime) raiseScript(std::u16string(kMsgTimeLimit));
}

void checkRunLimits(const RunContext& ctx) {
    if (ctx.run->cancelled()) ctx.run->check();
}

void periodicChecks(RunContext& ctx) {
    ctx.checkCountdown = kCheckInterval;
    if (ctx.stopTime) checkTimeLimit(ctx);
    checkMemory();
}

namespace {

// The output's buffer was replaced by a larger one: the run is charged for the new
// buffer instead of the old, and ends with the budget's error when that passes it.
[[gnu::noinline]] void chargeOutputGrowth(RunContext& ctx, const std::u16string& out) {
    creditMemory(ctx.outputCharged);
    ctx.outputCharged = heapBytes(out);
    countMemory(ctx.outputCharged);
    checkMemory();
}

// Appends the text of v to the run's output.
inline void appendOutput(RunContext& ctx, const Value& v, std::u16string& out) {
    const char16_t* buffer = out.data();
    v.appendText(out);
    if (out.data() != buffer) [[unlikely]]
        chargeOutputGrowth(ctx, out);
}

// Emptied argument arrays a run keeps for reuse.
constexpr size_t kSpareArrays = 32;

// Field names the executor looks up on every call, hashed once.
const FieldKey& keyParams() {
    static const FieldKey k(u"PARAMS");
    return k;
}
const FieldKey& keyResult() {
    static const FieldKey k(u"RESULT");
    return k;
}
const FieldKey& keySerial() {
    static const FieldKey k(u"$S");
    return k;
}
const FieldKey& keyCodeId() {
    static const FieldKey k(u"$N");
    return k;
}

// Where the value of a node goes.
enum class Sink { Collect, Out, Discard };

std::u16string upperOf(std::u16string_view s) { return asciiUpper(s); }

// An array operand with exactly one non-null element reads as that element; one
// without any non-null element as null (keepEmpty: stays an empty array).
Value collapseArray(Value v, bool keepEmpty) {
    const Value* one = nullptr;
    for (const Value& e : v.asArray()->items()) {
        if (e.isNull()) continue;
        if (one) return v;
        one = &e;
    }
    if (!one) return keepEmpty ? v : Value();
    Value r = *one;
    return r;
}
Value collapse(Value v, bool keepEmpty) { return v.kind() == kw_Array ? collapseArray(std::move(v), keepEmpty) : v; }
// The same, on a value in place (nothing to do for anything but an array).
[[gnu::always_inline]] inline void collapseInPlace(Value& v, bool keepEmpty) {
    if (v.kind() == kw_Array) v = collapseArray(std::move(v), keepEmpty);
}

// Slots a bare read of a container variable looks through for stored code.
constexpr size_t kCodeScanBudget = 256;

// Whether a container holds a call record (then reading it runs that code). Looks at no
// more than kCodeScanBudget slots, so reading a large container stays cheap; code
// stored deeper than that in a larger container is not run by a bare read.
bool containsCode(const Value& root) {
    std::vector<const Value*> stack{&root};
    size_t budget = kCodeScanBudget;
    auto look = [&](const Value& v) {
        if (!v.isSimple()) stack.push_back(&v);
        return budget-- > 0;
    };
    while (!stack.empty()) {
        const Value* v = stack.back();
        stack.pop_back();
        switch (v->kind()) {
            case kw_Function: return true;
            case kw_Array:
                for (const Value& e : v->asArray()->items())
                    if (!look(e)) return false;
                break;
            case kw_Record:
                for (const auto& f : v->asRecord()->fields())
                    if (!look(f.value)) return false;
                break;
            case kw_DataSet:
                for (const auto& row : v->asDataSet()->rows())
                    for (const Value& c : row.cells)
                        if (!look(c)) return false;
                break;
            default: break;
        }
    }
    return false;
}

// The call record a value of kind kw_Function holds.
const TKwFunctionInfo& callRecordOf(const Value& v) noexcept {
    return *static_cast<const TKwFunctionInfo*>(v.object());
}

bool isScriptFunction(const Value& v) {
    if (v.kind() != kw_Function) return false;
    const std::u16string& name = callRecordOf(v).GetFunctionName();
    return name.size() == 2 && name[0] == u'!' && name[1] == u'!';
}

[[noreturn]] void forward(const KwError& e, const Node& n, std::u16string_view what, bool inStyle) {
    std::u16string pos = formatPosition(n.row, n.col);
    const std::u16string& m = e.message();
    if (e.className() != kErrForward) {
        std::u16string msg = pos;
        msg += u' ';
        msg += utf8ToUtf16(e.className());
        msg += u' ';
        if (inStyle) {
            msg += u"in ";
            msg += what;
            msg += u':';
        } else {
            msg += what;
        }
        msg += u"\r\n";
        msg += m;
        throw KwError(kErrForward, std::move(msg));
    }
    std::u16string label = pos + u" " + std::u16string(what);
    if (m.find(label) == std::u16string::npos) throw KwError(kErrForward, label + u"\r\n" + m);
    if (m.empty() || m[0] != u'>') throw KwError(kErrForward, u">" + pos + u"\r\n" + m);
    throw KwError(kErrForward, u">" + pos + u" " + m);
}

std::u16string_view controlLabel(NodeKind k) {
    switch (k) {
        case NodeKind::If: return u"\"IF\" statement";
        case NodeKind::While: return u"\"WHILE\" loop";
        case NodeKind::Repeat: return u"\"REPEAT\" loop";
        case NodeKind::For: return u"\"FOR\" loop";
        case NodeKind::ForEach: return u"\"FOREACH\" loop";
        default: return u"Script \"FUNCTION\"";
    }
}

class Executor {
public:
    explicit Executor(RunContext& ctx) : ctx_(ctx) {}

    // Evaluates a node and returns its value (null for no node).
    // The dispatch of run() for Sink::Collect, each value made where the caller wants it.
    Value eval(const Node* n) {
        if (!n) return Value();
        switch (n->kind) {
            case NodeKind::Constant: return n->value;
            case NodeKind::Operation: return operation(*n);
            case NodeKind::Variable: return variable(*n);
            case NodeKind::Call: return call(*n);
            case NodeKind::Assign: return assign(*n);
            default: return run(n, Sink::Collect, nullptr);
        }
    }

    // Evaluates a node, appending the text of its value to `out` without building
    // intermediate arrays for blocks and loops.
    void output(const Node* n, std::u16string& out) { run(n, Sink::Out, &out); }

    Value callCodeRecord(const TKwFunctionInfo& rec) {
        if (rec.GetFunctionName() == u"!!"sv) return callScriptFunction(rec, nullptr);
        const Node* code = codeNode(rec);
        return eval(code);
    }

    Value resolve(const Value& v) {
        if (!isCodeValue(v)) return v;
        const TKwFunctionInfo* f = v.asFunction();
        const std::u16string& name = f->GetFunctionName();
        if (name == u"!!"sv) return callScriptFunction(*f, nullptr);
        if (name == u"@"sv) return eval(codeNode(*f));
        return ctx_.group->ExecuteData(ctx_, v, false);
    }

private:
    // selfUpdateInteger() for a loop body that runs in one frame: the slots of v and of
    // a variable y, found once. The target is v's slot in the frame when it holds an
    // integer (then findSlot() would give that slot), y a constant or a slot the same way.
    struct SelfUpdateSlots {
        Value* target = nullptr;
        const Value* y = nullptr;
        uint32_t clockSteps = 0;
    };

    [[noreturn, gnu::noinline, gnu::cold]] static void raiseCodeDepth() { raiseScript(std::u16string(kMsgCodeDepth)); }
    struct NodeGuard {
        [[gnu::always_inline]] explicit NodeGuard(RunContext& c) : c(c) {
            if (--c.checkCountdown == 0) [[unlikely]]
                periodicChecks(c);
            if (c.codeDepth >= c.depthLimit) [[unlikely]]
                raiseCodeDepth();
            ++c.codeDepth;
        }
        ~NodeGuard() { --c.codeDepth; }
        RunContext& c;
    };

    // Start of a loop iteration: time and loop-count checks.
    void iteration(uint32_t& counter) {
        if (--ctx_.checkCountdown == 0) [[unlikely]]
            periodicChecks(ctx_);
        if (counter > ctx_.maxLoop) raiseScript(std::u16string(kMsgLoopCount));
        checkRunLimits(ctx_);
        ++counter;
    }

    const Node* codeNode(const TKwRecord& rec, uint32_t* codeId = nullptr) const {
        if (!ctx_.script) return nullptr;
        // The compiler writes the script serial and the code number as the first two
        // fields; other records are searched by name.
        const auto& fields = rec.fields();
        auto named = [](const std::u16string& name, char16_t c) {
            return name.size() == 2 && name[0] == u'$' && name[1] == c;
        };
        const bool inPlace = fields.size() >= 2 && named(fields[0].name, u'S') && named(fields[1].name, u'N');
        const Value& s = inPlace ? fields[0].value : rec.Get(keySerial());
        const Value& id = inPlace ? fields[1].value : rec.Get(keyCodeId());
        if (s.kind() != kw_LargeInt || id.kind() != kw_LargeInt) return nullptr;
        if (uint64_t(s.rawLargeInt()) != ctx_.script->serial) return nullptr;
        int64_t i = id.rawLargeInt();
        if (i < 0 || size_t(i) >= ctx_.script->codeTable.size()) return nullptr;
        if (codeId) *codeId = uint32_t(i);
        return ctx_.script->codeTable[size_t(i)];
    }

    // codeNode() for a script function: found without reading the record when it is
    // one a declaration of the script holds.
    const Node* declaredCode(const TKwRecord& fn, uint32_t& codeId) const {
        if (ctx_.script) {
            for (const auto& d : ctx_.script->declaredFunctions) {
                if (d.record != &fn) continue;
                codeId = d.codeId;
                return ctx_.script->codeTable[d.codeId];
            }
        }
        return codeNode(fn, &codeId);
    }

    Value operand(const Node* n) {
        if (n && n->readForm == ReadForm::Constant) return n->value;
        // The common case of a plain variable (or "$a.N") holding a simple value,
        // without the general dispatch; everything else takes the full path.
        if (const Value* v = peekPlain(n)) return *v;
        Value v = n && n->kind == NodeKind::Variable ? variable(*n) : eval(n);
        if (ctx_.autoCollapse) collapseInPlace(v, false);
        return v;
    }

    // operand() for a right-hand operand that is only read: a constant is read where it
    // lies in the tree (no reference counted); anything else is evaluated into `hold`.
    const Value& operandRef(const Node* n, Value& hold) {
        if (n && n->kind == NodeKind::Constant) return n->value;
        hold = operand(n);
        return hold;
    }

    // operandRef() that also reads a plain variable (or "$a.N") where it lies: for an
    // operand used before any script code runs again and while no slot is written.
    const Value& operandView(const Node* n, Value& hold) {
        if (const Value* v = peekPlain(n)) return *v;
        return operandRef(n, hold);
    }

    // eval() for one value: plain reads of simple values skip the general dispatch
    // (with the same limit checks); everything else is evaluated in full.
    Value evalValue(const Node* n) {
        if (!n) return Value();
        if (n->readForm == ReadForm::Constant) return n->value;
        if (const Value* v = peekPlain(n)) return *v;
        if (n->kind == NodeKind::Operation) return operation(*n);
        return eval(n);
    }

    // ---- dispatch -------------------------------------------------------------

    // One dispatch for every kind. With Sink::Out or Sink::Discard the value returned
    // is not used (the output already has its text): a constant is then not copied.
    Value run(const Node* n, Sink sink, std::u16string* out) {
        if (!n) return Value();
        switch (n->kind) {
            case NodeKind::List: return runList(*n, sink, out);
            case NodeKind::If: return runIf(*n, sink, out);
            case NodeKind::While:
            case NodeKind::Repeat:
            case NodeKind::For: return runLoop(*n, sink, out);
            case NodeKind::Assign: return assign(*n);  // always null: nothing to output
            case NodeKind::Constant:
                if (sink == Sink::Collect) return n->value;
                if (sink == Sink::Out) appendOutput(ctx_, n->value, *out);
                return Value();
            case NodeKind::RecordList: return emit(recordList(*n), sink, out);
            case NodeKind::Operation: return emit(operation(*n), sink, out);
            case NodeKind::IndexedProperty: return emit(Value::Text(indexedProperty(*n)), sink, out);
            case NodeKind::ForEach: return emit(forEach(*n), sink, out);
            case NodeKind::FunctionDecl: return emit(functionDecl(*n), sink, out);
            case NodeKind::Variable:
                // A plain read of a simple value is output (or dropped) where it lies.
                if (sink != Sink::Collect) {
                    if (const Value* v = peekPlain(n)) {
                        if (sink == Sink::Out) appendOutput(ctx_, *v, *out);
                        return Value();
                    }
                }
                return emit(variable(*n), sink, out);
            case NodeKind::Code: return emit(code(*n), sink, out);
            case NodeKind::Call: return emit(call(*n), sink, out);
        }
        return Value();
    }
    // run() for a statement whose value is not collected: an assignment or an IF (the
    // usual bodies and branches) without the general dispatch.
    [[gnu::always_inline]] Value runStatement(const Node* n, Sink sink, std::u16string* out) {
        if (n && n->kind == NodeKind::Assign) {
            assignStatement(*n);
            return Value();
        }
        if (n && n->kind == NodeKind::If) return runIf(*n, sink, out);
        return run(n, sink, out);
    }
    // A node's value for the sink: its text appended to the output for Sink::Out.
    [[gnu::always_inline]] Value emit(Value v, Sink sink, std::u16string* out) {
        if (sink == Sink::Out) appendOutput(ctx_, v, *out);
        return v;
    }

    Value runList(const Node& n, Sink sink, std::u16string* out) {
        if (sink != Sink::Collect) {
            for (const auto& e : n.items) run(e.get(), sink, out);
            return Value();
        }
        Value arr = Value::NewArray();
        TKwArray* a = arr.mutArray();
        a->reserve(n.items.size());
        for (const auto& e : n.items) a->Add(eval(e.get()));
        return arr;
    }

    Value recordList(const Node& n) {
        std::vector<Value> vals(n.named.size());
        for (size_t i = n.named.size(); i-- > 0;) vals[i] = eval(n.named[i].value.get());
        Value rec = Value::NewRecord();
        TKwRecord* r = rec.mutRecord();
        for (size_t i = 0; i < vals.size(); ++i) r->Put(FieldKey(n.named[i].name), std::move(vals[i]));
        return rec;
    }

    // ---- control ----------------------------------------------------------------

    Value runIf(const Node& n, Sink sink, std::u16string* out) {
        try {
            NodeGuard g(ctx_);
            bool c = condition(n);
            const Node* branch = c ? n.x.get() : n.y.get();
            if (sink == Sink::Collect) return run(branch, sink, out);
            return runStatement(branch, sink, out);
        } catch (const KwError& e) {
            forward(e, n, controlLabel(n.kind), true);
        }
    }

    // The truth of a node's condition (a comparison's Boolean read on the spot).
    bool condition(const Node& n) {
        // A comparison of plain integer operands is read without making its value
        // (the first step of operation()).
        if (const Node* op = n.cond.get(); op && op->kind == NodeKind::Operation) {
            Value r;
            if (plainBinary(*op, [&](const Value& x, const Value& y) { return applyIntegerFast(op->op, x, y, r); }))
                return r.kind() == kw_Boolean ? r.rawBoolean() : r.GetBoolean();
        }
        const Value c = eval(n.cond.get());
        return c.kind() == kw_Boolean ? c.rawBoolean() : c.GetBoolean();
    }

    // Loops: the value is the array of the non-null values of the iterations, or null.
    // Each iteration first checks the time and loop-count limits; a WHILE loop
    // evaluates its condition before those checks, so the limits count only
    // iterations that are about to run, as in REPEAT and FOR.
    Value runLoop(const Node& n, Sink sink, std::u16string* out) {
        try {
            NodeGuard g(ctx_);
            Value results;
            Sink bodySink = sink;
            auto collect = [&](Value v) {
                if (v.isNull()) return;
                if (results.isNull()) results = Value::NewArray();
                results.mutArray()->Add(std::move(v));
            };
            uint32_t counter = 0;
            if (n.kind == NodeKind::While) {
                while (condition(n)) {
                    iteration(counter);
                    Value v = run(n.x.get(), bodySink, out);
                    if (sink == Sink::Collect) collect(std::move(v));
                }
            } else if (n.kind == NodeKind::Repeat) {
                while (true) {
                    iteration(counter);
                    if (sink == Sink::Collect) {
                        Value arr;
                        bool any = false;
                        for (const auto& s : n.x->items) {
                            Value v = eval(s.get());
                            if (arr.isNull()) arr = Value::NewArray();
                            any = any || !v.isNull();
                            arr.mutArray()->Add(std::move(v));
                        }
                        if (any) collect(std::move(arr));
                    } else {
                        for (const auto& s : n.x->items) run(s.get(), sink, out);
                    }
                    if (condition(n)) break;
                }
            } else {
                int64_t a = eval(n.a.get()).GetInteger();
                int64_t b = eval(n.b.get()).GetInteger();
                if (Value* old = local(n)) *old = Value();
                int64_t step = n.downTo ? -1 : 1;
                if (n.downTo ? a >= b : b >= a) {
                    // The loop runs in one scope (calls in the body restore it), whose
                    // slots never move: the variable's slot is found once when the
                    // scope is of the node's layout. An assignment as the body has no
                    // value to collect or output.
                    Frame& scope = *ctx_.frame;
                    Value* var = scope.layoutId == n.layout ? &scope.slots[n.frameSlot] : nullptr;
                    const Node* body = n.x.get();
                    const bool assignment = body && body->kind == NodeKind::Assign;
                    SelfUpdateSlots update;
                    const bool slotUpdate = assignment && selfUpdateSlots(*body, scope, update);
                    if (slotUpdate && var) {
                        forSelfUpdate(a, b, step, *var, *body, update, counter);
                        return results;
                    }
                    for (int64_t i = a;; i += step) {
                        iteration(counter);
                        if (var) setInteger(*var, int32_t(i));
                        else localForWrite(n) = Value::Integer(int32_t(i));
                        if (assignment) {
                            if (!slotUpdate || !selfUpdateIntegerAt(*body, update)) assignStatement(*body);
                        } else {
                            Value v = run(body, bodySink, out);
                            if (sink == Sink::Collect) collect(std::move(v));
                        }
                        if (i == b) break;
                    }
                }
            }
            return results;
        } catch (const KwError& e) {
            forward(e, n, controlLabel(n.kind), true);
        }
    }

    // The iterations of a FOR loop from a to b whose body is "$v := $v <op> y" on fixed
    // slots (see selfUpdateSlots): an iteration whose checks cannot fire and whose
    // operands are integers is counted and computed in one step; any other takes the
    // steps of the general loop.
    void forSelfUpdate(int64_t a, int64_t b, int64_t step, Value& var, const Node& body, const SelfUpdateSlots& slots,
                       uint32_t counter) {
        // The usual operators get a loop of their own, their arithmetic known in it.
        switch (body.y->op) {
            case Op::Plus: return forSelfUpdateOf<Op::Plus>(a, b, step, var, body, slots, counter);
            case Op::Minus: return forSelfUpdateOf<Op::Minus>(a, b, step, var, body, slots, counter);
            default: return forSelfUpdateOf<Op::Unknown>(a, b, step, var, body, slots, counter);
        }
    }
    // forSelfUpdate() for operator `known` (Op::Unknown: the node's operator).
    template <Op known>
    [[gnu::noinline]] void forSelfUpdateOf(int64_t a, int64_t b, int64_t step, Value& var, const Node& body,
                                           const SelfUpdateSlots& slots, uint32_t counter) {
        // Kept in registers while the iterations take the one step (nothing else reads
        // them then), and in the run context around the general steps.
        RunContext* const ctx = &ctx_;
        uint32_t countdown = ctx->checkCountdown;
        const uint32_t maxLoop = ctx->maxLoop;
        const RunScope& run = *ctx->run;
        const uint32_t steps = 1 + slots.clockSteps;  // the iteration, then the body
        const Op op = known == Op::Unknown ? body.y->op : known;
        Value* const target = slots.target;
        const Value* const y = slots.y;
        for (int64_t i = a;; i += step) {
            if (countdown > steps && counter <= maxLoop && !run.cancelled()) [[likely]] {
                ++counter;
                setInteger(var, int32_t(i));
                // The old value is then an integer: written over, nothing to release.
                if (applyIntegerArithmetic(op, *target, *y, *target)) [[likely]] {
                    countdown -= steps;
                } else {
                    ctx->checkCountdown = countdown - 1;
                    assignStatement(body);
                    countdown = ctx->checkCountdown;
                }
            } else {
                ctx->checkCountdown = countdown;
                iteration(counter);
                setInteger(var, int32_t(i));
                if (!selfUpdateIntegerAt(body, slots)) assignStatement(body);
                countdown = ctx->checkCountdown;
            }
            if (i == b) break;
        }
        ctx->checkCountdown = countdown;
    }

    Value forEach(const Node& n) {
        try {
            NodeGuard g(ctx_);
            raiseScript(u"\"FOREACH\" loops are not yet implemented.");
        } catch (const KwError& e) {
            forward(e, n, controlLabel(n.kind), true);
        }
    }

    Value functionDecl(const Node& n) {
        try {
            NodeGuard g(ctx_);
            localForWrite(n) = n.value;
            return Value();
        } catch (const KwError& e) {
            forward(e, n, controlLabel(n.kind), true);
        }
    }

    Value code(const Node& n) {
        NodeGuard g(ctx_);
        return n.value;
    }

    // ---- variables ----------------------------------------------------------------

    // The slot of a name in a frame: by the layout's slot table when the frame is one
    // of the layout the node was compiled in, else by name (the layout's names, then
    // the frame's other names); nullptr when the frame has no such name.
    static Value* slotByName(Frame& f, std::u16string_view name, uint32_t hash) {
        int64_t i = f.layout->find(name, hash);
        if (i >= 0) return &f.slots[size_t(i)];
        return f.extra ? f.extra->FindMut(FieldKey(name, hash)) : nullptr;
    }
    [[gnu::always_inline]] static Value* slotIn(Frame& f, const Node& v, uint32_t layoutSlot) {
        return f.layoutId == v.layout ? &f.slots[layoutSlot] : slotByName(f, v.text, v.nameHash);
    }
    static Value& slotForWrite(Frame& f, std::u16string_view name, uint32_t hash) {
        if (Value* s = slotByName(f, name, hash)) return *s;
        if (!f.extra) f.extra = TKwRecord::create();
        return f.extra->Ensure(FieldKey(name, hash));
    }

    // Variable node v's slot in the current scope (nullptr: the scope has no such name).
    // Slots live until their frame ends; a null value does not exist.
    [[gnu::always_inline]] Value* local(const Node& v) { return slotIn(*ctx_.frame, v, v.frameSlot); }
    // The same, created when missing.
    Value& localForWrite(const Node& v) {
        if (Value* s = local(v)) return *s;
        return slotForWrite(*ctx_.frame, v.text, v.nameHash);
    }
    // Variable node v's slot among the globals.
    Value* global(const Node& v) {
        Frame& g = *ctx_.globals;
        if (v.globalSlot >= 0) return &g.slots[size_t(v.globalSlot)];
        return g.extra ? g.extra->FindMut(FieldKey(v.text, v.nameHash)) : nullptr;
    }

    // The variable's slot: RESULT in the current scope, else the current scope, else
    // the globals; nullptr when it does not exist (a null value does not exist).
    [[gnu::always_inline]] Value* findSlot(const Node& v) {
        Value* s = local(v);
        if (s && !s->isNull()) return s;
        if (v.isResult || ctx_.frame == ctx_.globals) return nullptr;
        s = global(v);
        return s && !s->isNull() ? s : nullptr;
    }
    const Value* findValue(const Node& v) { return findSlot(v); }

    // A plain read (`read` gives the value or nullptr) made with the limit checks of the
    // node's full evaluation: its depth and its clock step (declined when the full path
    // would read the clock).
    template <class Read>
    const Value* peekChecked(Read read) {
        if (ctx_.codeDepth >= ctx_.depthLimit) return nullptr;
        if (ctx_.checkCountdown <= 1) return nullptr;
        const Value* v = read();
        if (v) --ctx_.checkCountdown;
        return v;
    }
    // The simple value a variable node holds, or nullptr; no checks, no counting.
    const Value* simpleOf(const Node& n) {
        const Value* v = findSlot(n);
        return v && v->isSimple() ? v : nullptr;
    }

    // The simple element "$a.N" (ReadForm::Element, see property()) reads, or
    // nullptr; no checks, no counting.
    const Value* elementOf(const Node& n) {
        const Value* slot = findSlot(*n.base);
        if (!slot || slot->kind() != kw_Array) return nullptr;
        const Value& e = static_cast<const TKwArray*>(slot->object())->Get(n.constIndex);
        return e.isSimple() ? &e : nullptr;
    }
    // The simple value a variable or "$a.N" reads, or nullptr (also for other forms);
    // no checks, no counting.
    const Value* plainOf(const Node& n) {
        switch (n.readForm) {
            case ReadForm::Variable: return simpleOf(n);
            case ReadForm::Element: return elementOf(n);
            default: return nullptr;
        }
    }
    // plainOf() with the limit checks of the node's full evaluation (see peekChecked).
    const Value* peekPlain(const Node* n) {
        if (!n || (n->readForm != ReadForm::Variable && n->readForm != ReadForm::Element)) return nullptr;
        return peekChecked([&] { return plainOf(*n); });
    }

    // An operand of the integer fast path, read without side effects: a constant, a
    // variable holding a simple value or "$a.N" reading one; `steps` counts the clock
    // steps its full evaluation would take. nullptr: only the full path can tell.
    const Value* plainOperand(const Node* n, uint32_t& steps) {
        if (!n) return nullptr;
        if (n->readForm == ReadForm::Constant) return &n->value;
        const Value* v = plainOf(*n);
        if (v) ++steps;
        return v;
    }

    // The texts of a "$" node's evaluated positional arguments, concatenated.
    std::u16string paramsText(const Node& v) {
        std::u16string s;
        for (const auto& e : v.items) eval(e.get()).appendText(s);
        return s;
    }

    Value variable(const Node& n) {
        enum { Access, Read, ReadArgs, Calling } phase = Access;
        try {
            NodeGuard g(ctx_);
            if (n.isNamespace) {
                std::u16string rest;
                if (n.hasParams) rest = upperOf(paramsText(n));
                return readNamespace(ctx_, n.text, rest);
            }
            phase = Read;
            const Value* found = findValue(n);
            if (!found) return Value();
            if (found->isSimple()) return *found;
            if (isScriptFunction(*found)) {
                phase = Calling;
                return callScriptFunction(callRecordOf(*found), &n);
            }
            phase = ReadArgs;
            if (found->kind() == kw_Function) {
                Value c = *found;
                return collapse(resolve(c), false);
            }
            if (n.hasParams) {
                std::u16string path = upperOf(paramsText(n));
                Value* slot = findSlot(n);
                if (!slot) return Value();
                return readPath(ctx_, *slot, path);
            }
            Value copy = *found;
            if (containsCode(copy)) copy = ctx_.group->ExecuteData(ctx_, copy, false);
            return collapse(std::move(copy), false);
        } catch (const KwError& e) {
            std::u16string what;
            switch (phase) {
                case Access: what = u"Variable Access"; break;
                case Read: what = u"Reading Variable \"$" + n.text + u"\""; break;
                case ReadArgs: what = u"Reading Variable \"$" + n.text + u"()\""; break;
                case Calling: what = u"Calling Function \"$" + n.text + u"\""; break;
            }
            forward(e, n, what, false);
        }
    }

    // A frame of a layout for the duration of a call: its slots come from the run's
    // frame stack and go back, released, when the call ends (also by an error).
    struct FrameHold {
        FrameHold(RunContext& c, uint32_t id, const FrameLayout& layout) : c(c), size(layout.names.size()) {
            f.layoutId = id;
            f.layout = &layout;
            f.slots = c.frames.push(size);
        }
        ~FrameHold() {
            if (size) keepSpareArray(c, f.slots[FrameLayout::kParamsSlot]);
            c.frames.pop(f.slots, size);
        }
        RunContext& c;
        const size_t size;
        Frame f;
    };

    // A PARAMS array nobody else holds goes, emptied, to the spares.
    static void keepSpareArray(RunContext& c, Value& params) noexcept {
        if (params.kind() != kw_Array || params.object()->useCount() != 1 ||
            c.spareArrays.size() == c.spareArrays.capacity())
            return;
        // Held by nobody else: changed in place, as mutArray() would.
        auto* a = static_cast<TKwArray*>(const_cast<Object*>(params.object()));
        if (a->GetAutoCreate()) return;
        a->clear();
        c.spareArrays.push_back(std::move(params));
    }
    // An empty array for the arguments of a call: a spare one when there is one.
    Value argumentArray() {
        if (ctx_.spareArrays.empty()) return Value::NewArray();
        Value arr = std::move(ctx_.spareArrays.back());
        ctx_.spareArrays.pop_back();
        return arr;
    }
    // The same made in `slot`, which holds nothing; returns the array, which nobody else holds.
    TKwArray* argumentArrayIn(Value& slot) {
        if (ctx_.spareArrays.empty()) {
            ::new (&slot) Value(Value::NewArray());
        } else {
            ::new (&slot) Value(std::move(ctx_.spareArrays.back()));
            ctx_.spareArrays.pop_back();
        }
        return static_cast<TKwArray*>(const_cast<Object*>(slot.object()));
    }

    // The callee's frame as the current scope for the duration of a call.
    struct CallScope {
        CallScope(RunContext& c, Frame* f) : c(c), saved(c.frame) {
            c.frame = f;
            ++c.recurseCount;
        }
        ~CallScope() {
            c.frame = saved;
            --c.recurseCount;
        }
        RunContext& c;
        Frame* saved;
    };

    // callScriptFunction() of a known body without named arguments: the arguments are
    // evaluated (in the caller's scope) straight into the new frame's PARAMS.
    Value callBody(const Node& body, uint32_t codeId, const Node* args) {
        const uint32_t layoutId = ctx_.script->codeLayouts[codeId];
        FrameHold hold(ctx_, layoutId, ctx_.script->layouts[layoutId]);
        Frame& callee = hold.f;
        if (args && args->hasParams) {
            TKwArray* a = argumentArrayIn(callee.slots[FrameLayout::kParamsSlot]);
            a->reserve(args->items.size());
            for (const auto& e : args->items) a->Add(evalValue(e.get()));
        }
        CallScope scope(ctx_, &callee);
        runStatement(&body, Sink::Discard, nullptr);
        return std::move(callee.slots[FrameLayout::kResultSlot]);
    }

    // Calls a script function; `args` is the calling "$" node (null: no arguments).
    // `fn` is read before anything runs (the variable holding it may change during the call).
    Value callScriptFunction(const TKwFunctionInfo& fn, const Node* args) {
        if (ctx_.maxRecurse && ctx_.recurseCount >= ctx_.maxRecurse) raiseScript(std::u16string(kMsgRecursion));
        checkRunLimits(ctx_);
        uint32_t codeId = 0;
        const Node* body = declaredCode(fn, codeId);
        if (body && (!args || args->named.empty())) return callBody(*body, codeId, args);
        // A call whose body is missing (or of another script) still evaluates its
        // arguments, into a frame of no known names.
        static const FrameLayout kNoNames{};
        const uint32_t layoutId = body ? ctx_.script->codeLayouts[codeId] : kUnknownLayout;
        FrameHold hold(ctx_, layoutId, body ? ctx_.script->layouts[layoutId] : kNoNames);
        Frame& callee = hold.f;
        if (args) {
            if (args->hasParams) {
                Value arr = argumentArray();
                TKwArray* a = arr.mutArray();
                a->reserve(args->items.size());
                for (const auto& e : args->items) a->Add(evalValue(e.get()));
                (body ? callee.slots[FrameLayout::kParamsSlot] : slotForWrite(callee, u"PARAMS", keyParams().hash)) =
                    std::move(arr);
            }
            if (!args->named.empty()) {
                std::vector<Value> vals(args->named.size());
                for (size_t i = args->named.size(); i-- > 0;) vals[i] = eval(args->named[i].value.get());
                for (size_t i = 0; i < vals.size(); ++i) {
                    const std::u16string& name = args->named[i].name;
                    slotForWrite(callee, name, asciiIHash(name)) = std::move(vals[i]);
                }
            }
        }
        CallScope scope(ctx_, &callee);
        runStatement(body, Sink::Discard, nullptr);
        if (body) return std::move(callee.slots[FrameLayout::kResultSlot]);
        Value* result = slotByName(callee, u"RESULT", keyResult().hash);
        return result ? std::move(*result) : Value();
    }

    // ---- operations -----------------------------------------------------------------

    // A binary operation on plain operands computed by `apply(x, y)` (false: it
    // declines) with the checks and the clock steps of the full path (this node, then
    // its operand reads one level deeper); declined whenever one of them could fire.
    template <class Apply>
    [[gnu::always_inline]] bool plainBinary(const Node& n, Apply apply) {
        if (!n.plainOperands) return false;
        uint32_t steps = 1;
        if (ctx_.codeDepth + 1 >= ctx_.depthLimit) return false;
        const Value* x = plainOperand(n.x.get(), steps);
        const Value* y = x ? plainOperand(n.y.get(), steps) : nullptr;
        if (!y || ctx_.checkCountdown <= steps || !apply(*x, *y)) return false;
        ctx_.checkCountdown -= steps;
        return true;
    }

    Value operation(const Node& n) {
        // Integers from plain operands.
        {
            Value r;
            if (plainBinary(n, [&](const Value& x, const Value& y) { return applyIntegerFast(n.op, x, y, r); }))
                return r;
        }
        return fullOperation(n);
    }

    Value fullOperation(const Node& n) {
        try {
            NodeGuard g(ctx_);
            switch (n.op) {
                case Op::Property: return property(n);
                case Op::New: return newValue(n.text);
                case Op::Unknown: raiseUnknownOperator(n.text);
                default: break;
            }
            Value x = n.x ? operand(n.x.get()) : Value();
            Value yHold;
            const Value& y = operandView(n.y.get(), yHold);
            if (Value r; applyIntegerFast(n.op, x, y, r)) return r;
            return applyOperator(n.op, std::move(x), y);
        } catch (const KwError& e) {
            forward(e, n, u"Function \"" + upperOf(n.text) + u"\"", true);
        }
    }

    static Value newValue(std::u16string_view t) {
        if (t == u"ARRAY"sv) return Value::NewArray();
        if (t == u"RECORD"sv) return Value::NewRecord();
        if (t == u"DATASET"sv) return Value::NewDataSet();
        if (t == u"STREAM"sv || t == u"BYTESTREAM"sv) return Value::ByteStream({});
        if (t == u"INTEGER"sv || t == u"INT"sv || t == u"INT32"sv) return Value::Integer(0);
        if (t == u"LARGEINT"sv || t == u"INT64"sv) return Value::LargeInt(0);
        if (t == u"DATETIME"sv || t == u"DATE"sv || t == u"TIME"sv) return Value::DateTime(0);
        if (t == u"FLOAT"sv || t == u"DOUBLE"sv) return Value::Float(0);
        if (t == u"CURRENCY"sv) return Value::Currency(KwCurrency{});
        if (t == u"BOOLEAN"sv || t == u"BOOL"sv) return Value::Boolean(false);
        if (t == u"WIDESTRING"sv) return Value::WideString({});
        if (t == u"TEXT"sv) return Value::Text({});
        raiseScript(u"Type not supported for NEW");
    }

    // The text an indexed property adds to a path: the name, then "." and the index's
    // text when that is not empty.
    std::u16string indexedProperty(const Node& n) {
        PathBuffer s;
        appendIndexedProperty(n, s);
        return std::u16string(s.view());
    }
    // The same, appended to `out`.
    void appendIndexedProperty(const Node& n, PathBuffer& out) {
        try {
            NodeGuard g(ctx_);
            out.append(n.text);
            if (n.x) {
                const size_t mark = out.size();
                // An index joining a text and a plain value goes straight into the path.
                const Node& idx = *n.x;
                out.append(u'.');
                const bool joined =
                    idx.kind == NodeKind::Operation && plainBinary(idx, [&](const Value& x, const Value& y) {
                        if (!joinsAsText(idx.op, x, y)) return false;
                        appendTextOf(x, out);
                        appendTextOf(y, out);
                        return true;
                    });
                if (!joined) {
                    out.truncate(mark);
                    Value v = eval(&idx);
                    out.append(u'.');
                    appendTextOf(v, out);
                }
                if (out.size() == mark + 1) out.truncate(mark);
            }
        } catch (const KwError& e) {
            forward(e, n, u"Reading Property \"." + n.text + u"\"", false);
        }
    }
    // The text of a value, appended to a path: integers and texts here, the other
    // kinds through their text form.
    [[gnu::always_inline]] static void appendTextOf(const Value& v, PathBuffer& out) {
        const Kind k = v.kind();
        if (k == kw_Integer) out.appendInteger(v.rawInteger());
        else if (k == kw_LargeInt) out.appendInteger(v.rawLargeInt());
        else if (v.isText()) out.append(*v.textPtr());
        else appendTextFormOf(v, out);
    }
    [[gnu::noinline]] static void appendTextFormOf(const Value& v, PathBuffer& out) {
        std::u16string text;
        v.appendText(text);
        out.append(text);
    }

    // The path of a chain of "." nodes (as written) and the node at its bottom.
    const Node* chainPath(const Node& top, PathBuffer& path) {
        const auto isStep = [](const Node* n) { return n && n->kind == NodeKind::Operation && n->op == Op::Property; };
        // One "." node (the usual "$r.name"): its step, without gathering the chain.
        if (isStep(&top) && !isStep(top.x.get())) {
            appendChainStep(top.y.get(), path);
            return top.x.get();
        }
        // Short chains are gathered without a heap list.
        constexpr size_t kInline = 16;
        const Node* inlineChain[kInline];
        std::vector<const Node*> longChain;
        size_t count = 0;
        const Node* base = &top;
        while (isStep(base)) {
            if (count < kInline) {
                inlineChain[count] = base;
            } else {
                if (longChain.empty()) longChain.assign(inlineChain, inlineChain + kInline);
                longChain.push_back(base);
            }
            ++count;
            base = base->x.get();
        }
        const Node* const* chain = count > kInline ? longChain.data() : inlineChain;
        for (size_t i = count; i-- > 0;) appendChainStep(chain[i]->y.get(), path);
        return base;
    }
    // The text one "." node adds to a chain's path.
    void appendChainStep(const Node* y, PathBuffer& path) {
        if (!path.empty()) path.append(u'.');
        if (y && y->kind == NodeKind::IndexedProperty) appendIndexedProperty(*y, path);
        else if (y) appendTextOf(y->value, path);
    }

    Value property(const Node& n) {
        if (n.constPath && n.base && n.base->kind == NodeKind::Variable && !n.base->hasParams && !n.base->isNamespace) {
            Value* slot = findSlot(*n.base);
            if (!slot) {
                Value none;
                return readPath(ctx_, none, n.upper, n.pathMoves);
            }
            if (n.constIndex >= 0 && slot->kind() == kw_Array) {
                // "$a.3": the element itself, as the path walk would reach it.
                const Value& e = slot->asArray()->Get(n.constIndex);
                return isCodeValue(e) ? resolveCodeValue(ctx_, e) : e;
            }
            return readPath(ctx_, *slot, n.upper, n.pathMoves);
        }
        // The path walk matches names and words in any case.
        PathBuffer path;
        const Node* base = chainPath(n, path);
        if (base && base->kind == NodeKind::Variable) {
            if (base->hasParams) {
                std::u16string p = paramsText(*base);
                if (!p.empty()) path.assign(p + u"." + std::u16string(path.view()));
            }
            if (base->isNamespace) {
                path.upperInPlace();
                return readNamespace(ctx_, base->text, path.view());
            }
            Value* slot = findSlot(*base);
            if (!slot) {
                Value none;
                return readPath(ctx_, none, path.view());
            }
            return readPath(ctx_, *slot, path.view());
        }
        Value root = collapse(eval(base), false);
        if (root.isNull()) return Value();
        return readPath(ctx_, root, path.view());
    }

    // ---- assignment -------------------------------------------------------------------

    // Names the variable being set, for the error label (built only on error).
    struct SetTarget {
        const Node* var = nullptr;
        std::u16string namespaceName;
        std::u16string label(const Node& fallback) const {
            if (!namespaceName.empty()) return namespaceName;
            const Node* v = var ? var : &fallback;
            return (v->reference ? u"@" : u"$") + v->text;
        }
    };

    Value assign(const Node& n) {
        assignStatement(n);
        return Value();
    }
    // An assignment, whose value is always null.
    [[gnu::always_inline]] void assignStatement(const Node& n) {
        if (n.selfUpdate && selfUpdateInteger(n)) return;
        fullAssign(n);
    }

    [[gnu::noinline]] void fullAssign(const Node& n) {
        bool computing = true;
        SetTarget set;
        try {
            NodeGuard g(ctx_);
            const Node* target = n.x.get();
            if (n.selfUpdate) {
                Value* slot = nullptr;
                Value v = selfUpdate(n, slot);
                computing = false;
                set.var = target;
                storePlain(*target, std::move(v), slot);
                return;
            }
            if (n.op == Op::Assign) {
                Value v = evalValue(n.y.get());
                if (ctx_.autoCollapse) collapseInPlace(v, true);
                computing = false;
                assignTo(*target, std::move(v), set);
                return;
            }
            Value v;
            Value* slot = nullptr;
            {
                Value cur = readTarget(*target);
                if (ctx_.autoCollapse) collapseInPlace(cur, false);
                Value rhsHold;
                const Value& rhs = operandRef(n.y.get(), rhsHold);
                if (target->kind == NodeKind::Variable && !target->isNamespace && !target->reference &&
                    !target->brackets) {
                    slot = findSlot(*target);
                    if (slot && slot->sameObject(cur)) *slot = Value();
                    else slot = nullptr;
                }
                v = applyOperator(n.op, std::move(cur), rhs);
            }
            computing = false;
            if (slot) {
                set.var = target;
                *slot = std::move(v);
                return;
            }
            assignTo(*target, std::move(v), set);
            return;
        } catch (const KwError& e) {
            const Node* t = n.x.get();
            while (t && t->kind == NodeKind::Operation && t->op == Op::Property) t = t->x.get();
            forward(e, n,
                    computing ? std::u16string(u"Assignment") : u"Setting variable \"" + set.label(t ? *t : n) + u"\"",
                    false);
        }
    }

    // Stores an assigned value in its target: a variable without a path directly.
    void assignTo(const Node& target, Value&& v, SetTarget& set) {
        if (target.kind == NodeKind::Variable && !target.isNamespace && !target.reference && !target.hasParams) {
            set.var = &target;  // what store() does for a variable without a path
            // RESULT in a frame of the layout it was compiled in: its slot (storePlain()'s first case).
            if (Frame& f = *ctx_.frame; target.resultExact && f.layoutId == target.layout) {
                f.slots[target.frameSlot] = std::move(v);
                return;
            }
            storePlain(target, std::move(v), nullptr);
            return;
        }
        store(target, std::move(v), set);
    }

    // "$v := $v <op> y": reads v, evaluates y, then applies the operation to v's value
    // after releasing the variable's own reference, so the value is not shared and a
    // text grows in place.
    // `slot` receives the variable's slot when it exists (valid until script code runs).
    Value selfUpdate(const Node& n, Value*& slot) {
        const Node& op = *n.y;
        try {
            NodeGuard g(ctx_);
            Value x = operand(op.x.get());
            const Node* yn = op.y.get();
            Value yHold;
            const Value& y = operandRef(yn, yHold);
            slot = findSlot(*n.x);
            if (slot && slot->sameObject(x)) *slot = Value();
            if (Value r; applyIntegerFast(op.op, x, y, r)) return r;
            Value v = applyOperator(op.op, std::move(x), y);
            if (ctx_.autoCollapse) collapseInPlace(v, true);
            return v;
        } catch (const KwError& e) {
            forward(e, op, u"Function \"" + upperOf(op.text) + u"\"", true);
        }
    }

    // "$v := $v <op> y" with v holding an Integer or LargeInt and y a constant or a plain
    // variable holding one: computed on the payloads and stored in v's slot. Makes the
    // same limit checks as the general path (this node, the operation node, the operand
    // reads) and declines, leaving everything untouched, whenever one of them could
    // fire or the operands are of other kinds.
    [[gnu::always_inline]] bool selfUpdateInteger(const Node& n) {
        // This node, the operation under it and the operand reads below that.
        if (ctx_.codeDepth + 2 >= ctx_.depthLimit) return false;
        const Node& op = *n.y;
        const Node* yn = op.y.get();
        if (!yn) return false;
        const bool yConst = yn->readForm == ReadForm::Constant;
        if (!yConst && yn->readForm != ReadForm::Variable) return false;
        const uint32_t clockSteps = yConst ? 3 : 4;  // this node, the operation, variable reads
        if (ctx_.checkCountdown <= clockSteps) return false;
        Value* slot = findSlot(*n.x);
        if (!slot) return false;
        const Value* y = yConst ? &yn->value : findSlot(*yn);
        if (!y) return false;
        // Both payloads are read before the result is written over v's.
        if (!applyIntegerFast(op.op, *slot, *y, *slot)) return false;
        ctx_.checkCountdown -= clockSteps;
        return true;
    }

    // Whether "$v := $v <op> y" of a loop body can run on fixed slots of `scope`, found
    // into `slots`; the depth its full path reaches must then stay within the limit
    // (the depth does not change between iterations).
    bool selfUpdateSlots(const Node& n, Frame& scope, SelfUpdateSlots& slots) {
        if (!n.selfUpdate || ctx_.codeDepth + 2 >= ctx_.depthLimit) return false;
        const Node& target = *n.x;
        const Node* yn = n.y->y.get();
        if (!yn || target.layout != scope.layoutId) return false;
        if (yn->readForm == ReadForm::Constant) {
            slots.y = &yn->value;
            slots.clockSteps = 3;
        } else if (yn->readForm == ReadForm::Variable && yn->layout == scope.layoutId && !yn->hasParams) {
            slots.y = &scope.slots[yn->frameSlot];
            slots.clockSteps = 4;
        } else {
            return false;
        }
        slots.target = &scope.slots[target.frameSlot];
        return true;
    }
    // selfUpdateInteger() on slots found by selfUpdateSlots(): declines (nothing
    // changed) unless both hold integers and no clock step could fire.
    [[gnu::always_inline]] bool selfUpdateIntegerAt(const Node& n, const SelfUpdateSlots& slots) {
        if (ctx_.checkCountdown <= slots.clockSteps) return false;
        // The old value is then an integer: written over, nothing to release.
        if (!applyIntegerArithmetic(n.y->op, *slots.target, *slots.y, *slots.target)) return false;
        ctx_.checkCountdown -= slots.clockSteps;
        return true;
    }
    // Sets a slot to an Integer; only a slot holding something else has a value to release.
    [[gnu::always_inline]] static void setInteger(Value& slot, int32_t i) {
        const Kind k = slot.kind();
        if (k == kw_Integer || k == kw_LargeInt || k == kw_Null) ::new (&slot) Value(Value::Integer(i));
        else slot = Value::Integer(i);
    }

    // The current value of an assignment target (for the compound operators).
    Value readTarget(const Node& target) {
        if (target.kind == NodeKind::Variable) return eval(&target);
        return eval(&target);
    }

    // Stores v in a variable without a path.
    void storePlain(const Node& var, Value&& v, Value* known) {
        if (var.resultExact) {
            localForWrite(var) = std::move(v);
            return;
        }
        // A lower-case "result" is an ordinary name here: current scope, then globals.
        Value* s = known;
        if (!s) {
            s = local(var);
            if (!s || s->isNull()) {
                s = ctx_.frame == ctx_.globals ? nullptr : global(var);
                if (s && s->isNull()) s = nullptr;
            }
        }
        if (s) {
            *s = std::move(v);
            return;
        }
        localForWrite(var) = std::move(v);
    }

    void store(const Node& target, Value v, SetTarget& set) {
        PathBuffer built;
        const Node* base = chainPath(target, built);
        if (!base || base->kind != NodeKind::Variable) raiseScript(u"Left side can not be assigned to");
        if (base->hasParams) {
            std::u16string p = paramsText(*base);
            if (!p.empty()) built.assign(built.empty() ? p : p + u"." + std::u16string(built.view()));
        }
        const std::u16string_view path = built.view();
        if (base->isNamespace) {
            set.namespaceName = u"$-" + base->text + (path.empty() ? u"" : u"." + std::u16string(path));
            writeNamespace(ctx_, base->text, path, v);
            return;
        }
        set.var = base;
        if (path.empty()) {
            if (!base->reference) {
                storePlain(*base, std::move(v), nullptr);
                return;
            }
            storeThroughReference(*base, std::move(v));
            return;
        }
        if (base->reference) {
            storeThroughReferenceAt(*base, path, std::move(v));
            return;
        }
        Value* slot = findSlot(*base);
        if (!slot) {
            Value none;
            writePath(ctx_, none, path, std::move(v));
            return;
        }
        writePath(ctx_, *slot, path, std::move(v));
    }

    // "@x := v": x holds a reference (the CODE form of a variable read or a property
    // chain ending in one); the assignment goes to the variable it names.
    void storeThroughReference(const Node& var, Value v) {
        const Value* ref = findValue(var);
        if (!ref) raiseScript(u"Left side is NULL. Can not assign to NULL");
        Value r = *ref;
        storeThrough(r, std::move(v));
    }

    // "@x.a.b := v": the value at the path inside x must be a reference.
    void storeThroughReferenceAt(const Node& var, std::u16string_view path, Value v) {
        const Value* cur = findValue(var);
        Value hold;
        std::u16string_view rest = path;
        while (true) {
            size_t dot = rest.find(u'.');
            std::u16string_view seg = rest.substr(0, dot);
            rest = dot == std::u16string_view::npos ? std::u16string_view() : rest.substr(dot + 1);
            if (!cur || cur->isNull()) raiseScript(u"Can not get \"." + std::u16string(seg) + u"\" from NULL");
            Value next;
            switch (cur->kind()) {
                case kw_Array: next = cur->asArray()->Get(textToInteger(seg)); break;
                case kw_Record:
                case kw_Function: next = cur->asRecord()->Get(FieldKey(seg)); break;
                case kw_DataSet: next = cur->asDataSet()->Get(FieldKey(seg)); break;
                default: raiseScript(u"Can not get \"." + std::u16string(seg) + u"\" from a simple data type");
            }
            hold = std::move(next);
            cur = &hold;
            if (dot == std::u16string_view::npos) break;
        }
        if (hold.isNull()) raiseScript(u"Left side is NULL. Can not assign to NULL");
        storeThrough(hold, std::move(v));
    }

    void storeThrough(const Value& ref, Value v) {
        if (ref.kind() != kw_Function || ref.asFunction()->GetFunctionName() != u"@"sv)
            raiseScript(u"Left side can not be assigned to");
        const Node* code = codeNode(*ref.asFunction());
        while (code && code->kind == NodeKind::Code) code = code->y.get();
        if (!code ||
            !(code->kind == NodeKind::Variable || (code->kind == NodeKind::Operation && code->op == Op::Property)))
            raiseScript(u"Left side can not be assigned to");
        // A reference may name another reference; a cycle of them ends here.
        if (++referenceHops_ > kHardMaxCodeDepth) {
            referenceHops_ = 0;
            raiseScript(u"Error assigning data to variable");
        }
        SetTarget inner;
        store(*code, std::move(v), inner);
        referenceHops_ = 0;
    }

    // ---- built-in calls --------------------------------------------------------------

    // Slots for the arguments of a call, taken from the frame stack for its duration.
    // Constant arguments are borrowed from the tree (see Value::borrowed) and given
    // back unreleased.
    struct ArgumentSlots {
        ArgumentSlots(FrameStack& s, const Node& call)
            : stack(s), call(call), n(call.hasParams ? call.items.size() : 0), values(n ? s.push(n) : nullptr) {}
        ~ArgumentSlots() {
            if (!n) return;
            for (size_t i = 0; i < n; ++i)
                if (isConstant(call.items[i].get())) values[i].forgetBorrowed();
            stack.pop(values, n);
        }
        static bool isConstant(const Node* e) noexcept { return e && e->kind == NodeKind::Constant; }
        FrameStack& stack;
        const Node& call;
        size_t n;
        Value* values;
    };

    // Runs a built-in the way its handler sees it, translating what leaves it.
    template <class Arguments>
    Value invokeBuiltin(const Node& n, Arguments& arguments) {
        TKwValue result;
        try {
            if (n.function) {
                n.function->Invoke(ctx_, arguments, result);
            } else if constexpr (std::is_same_v<Arguments, TKwFunctionInfo>) {
                if (!ctx_.group->Call_Execute(ctx_, arguments, result))
                    throw KwError(kErrBadFunctionName, u"Function or Command '" + n.text + u"' not found.");
            }
        } catch (const KwError&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            throw KwError(kErrException, utf8ToUtf16(e.what()));
        }
        return result.Take();
    }

    Value call(const Node& n) {
        checkRunLimits(ctx_);
        if (n.function && n.named.empty()) [[likely]]
            return callWithSpan(n);
        return callWithRecord(n);
    }

    // A call resolved at compile time and without named arguments: the handler reads
    // the evaluated arguments where they lie; no call record unless it asks.
    Value callWithSpan(const Node& n) {
        ArgumentSlots slots(ctx_.frames, n);
        for (size_t i = 0; i < slots.n; ++i) {
            const Node* e = n.items[i].get();
            if (ArgumentSlots::isConstant(e)) slots.values[i] = Value::borrowed(e->value);
            else slots.values[i] = evalValue(e);
        }
        TKwCallArgs args{n.text, {slots.values, slots.n}, n.hasParams};
        return invokeBuiltin(n, args);
    }

    // Any other call: the arguments go into the node's call record.
    [[gnu::noinline]] Value callWithRecord(const Node& n) {
        Value callValue;
        Value* kept = n.varSlot < ctx_.callRecords.size() ? &ctx_.callRecords[n.varSlot] : nullptr;
        if (kept && !kept->isNull()) callValue = std::move(*kept);
        else callValue = Value::NewFunction(n.text);
        TKwFunctionInfo* info = callValue.mutFunction();
        if (n.hasParams) {
            Value arr = Value::NewArray();
            TKwArray* a = arr.mutArray();
            a->reserve(n.items.size());
            for (const auto& e : n.items) a->Add(evalValue(e.get()));
            info->Put(keyParams(), std::move(arr));
        }
        if (!n.named.empty()) {
            std::vector<Value> vals(n.named.size());
            for (size_t i = n.named.size(); i-- > 0;) vals[i] = eval(n.named[i].value.get());
            for (size_t i = 0; i < vals.size(); ++i) info->Put(FieldKey(n.named[i].name), std::move(vals[i]));
        }
        Value result = invokeBuiltin(n, *info);
        if (kept) keepCallRecord(n, std::move(callValue), *kept);
        return result;
    }

    // Keeps a call record for the node's next call when it is exactly what a new one
    // would be once its arguments are dropped: nobody else holds it, it has only the
    // fields the call gave it, the same name and default flags.
    void keepCallRecord(const Node& n, Value callValue, Value& kept) {
        if (!n.named.empty() || callValue.kind() != kw_Function || callValue.object()->useCount() != 1) return;
        const TKwFunctionInfo* info = callValue.asFunction();
        if (info->Count() != (n.hasParams ? 1u : 0u) || info->GetAutoCreate() || info->GetFunctionName() != n.text)
            return;
        if (n.hasParams) {
            Value* params = callValue.mutFunction()->FindMut(keyParams());
            if (!params) return;
            *params = Value();  // the arguments go now, as with a record freed after the call
        }
        kept = std::move(callValue);
    }

    RunContext& ctx_;
    uint32_t referenceHops_ = 0;
};

}  // namespace

Value resolveCodeValue(RunContext& ctx, const Value& v) {
    Executor ex(ctx);
    return ex.resolve(v);
}

// ---- TKwScriptEngine -------------------------------------------------------------------

void TKwScriptEngine::UseHostLimits() {
    MaxCodeDepth = kHostMaxCodeDepth;
    MaxRecursion = kHostMaxRecursion;
    MaxLoopCount = kHostMaxLoopCount;
    MaxExecutionTime = kHostMaxExecutionTime;
}

void TKwScriptEngine::LiftLimits() { MaxCodeDepth = MaxRecursion = MaxLoopCount = MaxExecutionTime = 0; }

void TKwScriptEngine::SetScriptOpen(std::u16string open) {
    if (open.size() != 2) raiseScript(u"Need 2 characters for Script opening");
    open_ = std::move(open);
}

void TKwScriptEngine::SetScriptClose(std::u16string close) {
    if (close.size() != 2) raiseScript(u"Need 2 characters for Script closing");
    close_ = std::move(close);
}

std::shared_ptr<const CompiledScript> TKwScriptEngine::Compile(std::u16string_view script,
                                                               std::u16string_view fileName) {
    CompileOptions o;
    o.group = FunctionGroup;
    o.denyKWFunctionCalls = DenyKWFunctionCalls;
    o.denyScriptFunctionCalls = DenyScriptFunctionCalls;
    size_t slash = fileName.find_last_of(u"/\\");
    o.fileName = std::u16string(slash == std::u16string_view::npos ? fileName : fileName.substr(slash + 1));
    o.scriptOpen = open_;
    o.scriptClose = close_;
    return compileScript(script, o);
}

std::u16string TKwScriptEngine::ExecuteToText(Sender connection, const CompiledScript& script, RunScope* run) {
    if (!FunctionGroup) raiseScript(u"Need a FunctionGroup to execute a Script.");
    RunScope ownRun;
    RunScope& scope = run ? *run : ownRun;
    // What the run makes on this thread is charged to its budget; the output text
    // too while it grows, given back when it leaves the run.
    MemoryBudgetUse memory(scope.memory());
    RunContext ctx;
    ctx.run = &scope;
    ctx.sender = connection;
    ctx.command = this;
    ctx.group = FunctionGroup;
    ctx.engine = this;
    ctx.script = &script;
    Frame globals;
    globals.layout = &script.layouts.front();
    globals.slots = ctx.frames.push(globals.layout->names.size());
    ctx.globals = ctx.frame = &globals;
    ctx.maxDepth = MaxCodeDepth;
    ctx.maxRecurse = MaxRecursion;
    ctx.maxLoop = MaxLoopCount ? MaxLoopCount : UINT32_MAX;
    ctx.depthLimit = MaxCodeDepth && MaxCodeDepth < kHardMaxCodeDepth ? MaxCodeDepth : kHardMaxCodeDepth;
    if (MaxExecutionTime) scope.setDeadline(tickMs() + int64_t(MaxExecutionTime) * 1000);
    ctx.stopTime = scope.deadline();
    ctx.autoCollapse = AutoCollapseArrays;
    ctx.callRecords.resize(script.callSlots);
    ctx.spareArrays.reserve(kSpareArrays);
    std::u16string out;
    Executor ex(ctx);
    try {
        for (const auto& e : script.elements) {
            if (e->kind == NodeKind::Constant) appendOutput(ctx, e->value, out);
            else ex.output(e.get(), out);
        }
        // A run cancelled during its last call still ends as cancelled.
        checkRunLimits(ctx);
    } catch (const KwError& e) {
        creditMemory(ctx.outputCharged);
        if (e.className() == kErrForward) throw KwError(kErrScript, e.message());
        throw;
    }
    creditMemory(ctx.outputCharged);  // the output leaves the run
    return out;
}

Value TKwScriptEngine::Execute(Sender connection, const CompiledScript& script, bool, RunScope* run) {
    return Value::Text(ExecuteToText(connection, script, run));
}

bool TKwScriptEngine::Function_Exists(std::u16string_view Name) const { return Name == u"@"sv || Name == u"!!"sv; }

bool TKwScriptEngine::Call_Execute(TKwCommandInfo& info, TKwFunctionInfo& Param, TKwValue& Result) {
    auto* ctx = dynamic_cast<RunContext*>(&info);
    if (!ctx || !Function_Exists(Param.GetFunctionName())) return false;
    Executor ex(*ctx);
    Result.raw() = ex.callCodeRecord(Param);
    return true;
}

std::u16string runScriptText(std::u16string_view text, TKwFunctionGroup& group, bool noLimits) {
    TKwScriptEngine engine;
    engine.FunctionGroup = &group;
    if (!noLimits) engine.UseHostLimits();
    auto compiled = engine.Compile(text);
    return engine.ExecuteToText(nullptr, *compiled);
}

}  // namespace kw::script
