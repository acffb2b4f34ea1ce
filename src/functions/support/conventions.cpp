/*
 * Carries a call of a table row from the registered callback to its handler: the row's preset is
 * written, the arguments are checked, and the handler runs under the row's failure style.
 * Arguments arrive as a call record or as a span, and Call hides the difference by testing which
 * of the two it holds. A span call turns into a record call once something asks for the record,
 * and later reads go there.
 */
#include "kw/functions/support/conventions.hpp"

#include <exception>
#include <memory>
#include <new>

#include "kw/values/array.hpp"
#include "kw/values/error.hpp"
#include "kw/values/memory_budget.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions {

using kw::values::KwError;

namespace {

constexpr char16_t kParamsField[] = u"params";

// Sums the lengths first, so that the appends fit one allocation.
std::u16string concat(std::initializer_list<std::u16string_view> parts) {
    size_t n = 0;
    for (auto p : parts) n += p.size();
    std::u16string out;
    out.reserve(n);
    for (auto p : parts) out.append(p);
    return out;
}

// Runs the handler under the row's failure style. The memory budget's error passes
// every style unchanged: it ends the run, not only the call.
[[gnu::always_inline]] inline void invokeHandler(const FunctionSpec& spec, Call& call) {
    switch (spec.failure) {
        case FailureStyle::Plain: try { spec.handler(call);
            } catch (const KwError&) {
                // Clauses are tried in order, so a KwError leaves here with its own text and does
                // not reach the relabelling below.
                throw;
            } catch (const std::exception& e) {
                raiseFunctionError(spec.labelText(), kw::values::utf8ToUtf16(e.what()));
            }
            return;
        case FailureStyle::Wrapped: try { spec.handler(call);
            } catch (const KwError& e) {
                // Tested before relabelling: the new error carries only label and text, so callers
                // could no longer tell that the run must end.
                if (kw::values::isBudgetError(e)) throw;
                raiseFunctionError(spec.labelText(), e.message());
            } catch (const std::exception& e) {
                raiseFunctionError(spec.labelText(), kw::values::utf8ToUtf16(e.what()));
            }
            return;
        case FailureStyle::Absorbed: try { spec.handler(call);
            } catch (const std::exception& e) {
                if (kw::values::isBudgetError(e)) throw;
                // Clears whatever the preset or the handler left, so a row without a fallback
                // yields null and not a half-written result.
                call.result().SetNull();
                if (spec.fallback) spec.fallback(call.result());
            }
            return;
    }
}

}  // namespace

// ---- KindSet -----------------------------------------------------------------

bool KindSet::accepts(const TKwFunctionInfo& call, int64_t i) const noexcept {
    const Value* v = call.GetParObject(i);
    if (!v) return (bits_ & kAnyBit) || has(kw::values::kw_Null);
    return accepts(*v);
}

// ---- Call ------------------------------------------------------------------------

const Value* Call::paramsOf(const TKwFunctionInfo& param) noexcept {
    static const kw::values::FieldKey key(kParamsField);
    const Value* p = param.Find(key);
    // A "params" field that holds null counts as no arguments, so count() gives 0 and not 1.
    return p && !p->isNull() ? p : nullptr;
}

const Value& Call::argumentOf(const Value* params, int64_t i) noexcept {
    if (!params) return kw::values::nullValue();
    if (const kw::values::TKwArray* a = params->asArray()) return a->Get(i);
    // With the bare text abc in "params", argument 0 is abc and argument 1 is the null value.
    return i == 0 ? *params : kw::values::nullValue();
}

TKwFunctionInfo& Call::buildRecord() const {
    // record_ keeps the built record alive and the two pointers below lead into it, so it is
    // filled first. spanArgs_ is cleared last: the build reads it, and the accessors take its null
    // as the sign to read the record.
    record_ = spanArgs_->record();
    param_ = record_.mutFunction();
    params_ = paramsOf(*param_);
    spanArgs_ = nullptr;
    return *param_;
}

std::span<const Value> Call::args() const noexcept {
    if (spanArgs_) return spanArgs_->params;
    if (!params_) return {};
    if (const kw::values::TKwArray* a = params_->asArray()) return {a->items().data(), a->items().size()};
    // A bare value is viewed in place as a span of length one, in step with count() and
    // argumentOf().
    return {params_, 1};
}

int64_t Call::recordCount() const noexcept {
    if (!params_) return 0;
    if (const kw::values::TKwArray* a = params_->asArray()) return a->Count();
    return 1;
}

std::u16string_view Call::convertedText(const Value& v, std::u16string& scratch) {
    scratch = v.GetText();
    return scratch;
}

std::u16string Call::wholeText() const {
    // The text form of the PARAMS array: its elements' text forms, concatenated.
    if (spanArgs_) {
        std::u16string out;
        for (const Value& v : spanArgs_->params) v.appendText(out);
        return out;
    }
    return params_ ? params_->GetText() : std::u16string();
}

std::u16string_view Call::wholeTextView(std::u16string& scratch) const {
    // Only a span call avoids the copy; a record call goes through scratch even for a single text.
    if (spanArgs_ && spanArgs_->params.size() == 1 && spanArgs_->params[0].isText())
        return *spanArgs_->params[0].textPtr();
    scratch = wholeText();
    return scratch;
}

const kw::values::TKwArray* Call::paramsArray() const {
    // The array exists only inside a record, so asking for it converts a span call, even through a
    // const Call.
    if (spanArgs_) buildRecord();
    return params_ ? params_->asArray() : nullptr;
}

void Call::parameterError() const { kw::values::raise(parameterErrorMessage(spec_)); }

void Call::fail(std::u16string_view detail) const { raiseFunctionError(spec_.labelText(), detail); }

// ---- messages --------------------------------------------------------------------

std::u16string quoted(std::u16string_view text) {
    std::u16string out;
    // Room for the text and its outer quotes; doubled quotes can grow it further: it's has 4
    // characters, 6 are reserved and 'it''s' takes 7.
    out.reserve(text.size() + 2);
    out.push_back(u'\'');
    for (char16_t c : text) {
        if (c == u'\'') out.push_back(u'\'');
        out.push_back(c);
    }
    out.push_back(u'\'');
    return out;
}

std::u16string parameterErrorMessage(std::u16string_view label, std::u16string_view signature,
                                     std::u16string_view example) {
    return concat({u"ES:", label, u":Parameter error! format:", signature, u"; example:", example, u";"});
}

std::u16string parameterErrorMessage(const FunctionSpec& spec) {
    // A row's own message is used whole: neither "ES:" nor the label is put before it.
    if (!spec.message.empty()) return std::u16string(spec.message);
    return parameterErrorMessage(spec.labelText(), spec.signature, spec.example);
}

void raiseFunctionError(std::u16string_view label, std::u16string_view detail) {
    kw::values::raise(concat({u"ES:", label, u":", detail}));
}

// ---- checks and calls ------------------------------------------------------------

namespace {

[[gnu::always_inline]] inline bool checksPass(const FunctionSpec& spec, const Call& call) {
    if (spec.style != ArgStyle::Positional) return true;
    if (spec.check) return spec.check(call);
    if (!spec.arity.allows(call.count())) return false;
    // Runs over the listed checks, not the arguments given, and a missing argument reads as null.
    // With atLeast(1) and checks {kText, kInteger}, a call with one text fails at position 1; an
    // optional position needs kNull in its set, as in kInteger | kNull.
    for (int i = 0; i < spec.checks.count; ++i)
        if (!call.is(i, spec.checks.kinds[i])) return false;
    return true;
}

}  // namespace

bool passesChecks(const FunctionSpec& spec, const Call& call) { return checksPass(spec, call); }

namespace {

// Declared ahead because runCall and runInOwnRun call each other; the second entry finds a run
// set, so the recursion stops there.
template <class Arguments>
void runCall(const FunctionSpec& spec, kw::script::TKwCommandInfo& info, Arguments& arguments, TKwValue& result,
             void* state);

// runCall for a call that comes without a run: it gets a run of its own for its duration.
template <class Arguments>
[[gnu::noinline]] void runInOwnRun(const FunctionSpec& spec, kw::script::TKwCommandInfo& info, Arguments& arguments,
                                   TKwValue& result, void* state) {
    kw::script::RunScope run;
    // The run is set in a copy, so the caller's info never points to a run that ends with this
    // function.
    kw::script::TKwCommandInfo withRun = info;
    withRun.run = &run;
    runCall(spec, withRun, arguments, result, state);
}

// Preset, checks, handler under the failure style; `call` carries the arguments in
// either form. Every built-in call passes here: the steps are inlined into it.
template <class Arguments>
inline void runCall(const FunctionSpec& spec, kw::script::TKwCommandInfo& info, Arguments& arguments, TKwValue& result,
                    void* state) {
    // Must come before the handler is reached, since Call::run() dereferences the pointer
    // untested.
    if (!info.run) [[unlikely]]
        return runInOwnRun(spec, info, arguments, result, state);
    Call call(spec, info, arguments, result, state);
    if (spec.preset) spec.preset(result);
    // Raised outside invokeHandler, so a parameter error is neither given a second label by
    // Wrapped nor swallowed by Absorbed. The preset is already in the result by then.
    if (!checksPass(spec, call)) [[unlikely]]
        call.parameterError();
    invokeHandler(spec, call);
}

}  // namespace

void runFunction(const FunctionSpec& spec, kw::script::TKwCommandInfo& info, TKwFunctionInfo& param, TKwValue& result,
                 void* state) {
    runCall(spec, info, param, result, state);
}

void runFunction(const FunctionSpec& spec, kw::script::TKwCommandInfo& info, const kw::script::TKwCallArgs& args,
                 TKwValue& result, void* state) {
    runCall(spec, info, args, result, state);
}

void runFunction(const FunctionSpec& spec, kw::script::Sender sender, TKwFunctionInfo& param, TKwValue& result) {
    // No state is passed on this path, so it suits only rows whose handlers do not use
    // Call::state().
    kw::script::TKwCommandInfo info;
    info.sender = sender;
    runFunction(spec, info, param, result);
}

namespace {

void invokeRow(const void* row, void* state, kw::script::TKwCommandInfo& info, TKwFunctionInfo& param,
               TKwValue& result) {
    runFunction(*static_cast<const FunctionSpec*>(row), info, param, result, state);
}

void invokeRowWithArgs(const void* row, void* state, kw::script::TKwCommandInfo& info,
                       const kw::script::TKwCallArgs& args, TKwValue& result) {
    runCall(*static_cast<const FunctionSpec*>(row), info, args, result, state);
}

}  // namespace

void registerFunctions(kw::script::TKwFunctionGroup& group, std::span<const FunctionSpec> table, void* state) {
    // The loop variable must stay a reference: its address is registered and read back by
    // invokeRow at each call, so a copy would dangle. Only the name is copied.
    for (const FunctionSpec& spec : table)
        group.Register(std::u16string(spec.name),
                       kw::script::TKwNativeHandler{invokeRow, &spec, state, invokeRowWithArgs});
}

}  // namespace kw::functions
