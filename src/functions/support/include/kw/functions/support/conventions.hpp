// The conventions every built-in function module follows.
//
// A module declares its functions as one static table of FunctionSpec rows and
// registers the table into the function group with registerFunctions(). Each row
// names the function, the label its messages use, how it reads its arguments, the
// checks made before any work, the parameter-error text, the failure style and
// the handler. The checks and the failure styles live here, in one place; a
// handler only does its job, reading arguments and writing its result through Call.
//
// Argument styles:
//   Positional   parCount and a kind check per position (Arity + Checks, or a
//                custom check) before the handler runs;
//   WholeText    the handler reads wholeText(): the text forms of all positional
//                arguments joined with nothing between them; no checks;
//   ParamsArray  the handler reads the "params" array itself; no checks.
//
// Parameter error: "ES:" + label + ":Parameter error! format:" + signature +
//   "; example:" + example + ";" (sample texts in the example are written in
//   single quotes, a quote inside doubled: see quoted()). A row may give the
//   whole message instead (functions whose text has another shape).
//
// Failure styles, applied after the checks:
//   Plain     errors pass unchanged (checks only, or specific "ES:" messages
//             raised by the handler through Call::fail);
//   Wrapped   any error becomes "ES:" + label + ":" + its message;
//   Absorbed  any error is swallowed and the row's fallback becomes the result.
// Whatever the style, an exception that is not a KwError (std::bad_alloc, a
// library's own exception) never leaves a function as such: it becomes
// "ES:" + label + ":" + its text.
//
// Handlers run on many threads at once: all working data lives in locals, the
// call record and the result holder; what a module shares between calls (a
// connection pool, client settings) is its state, reached through Call::state().
// What a call keeps beyond its own return (a statement, an open file) is held by
// the run (Call::run()), which also carries the cancel flag and deadline that a
// blocking handler waits on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kw/script/registry.hpp"
#include "kw/script/run_scope.hpp"
#include "kw/values/function_info.hpp"
#include "kw/values/holder.hpp"
#include "kw/values/kinds.hpp"
#include "kw/values/value.hpp"

namespace kw::functions {

using kw::values::Kind;
using kw::values::TKwFunctionInfo;
using kw::values::TKwValue;
using kw::values::Value;

// ---- kind checks -------------------------------------------------------------

// The checks one argument may pass; it passes when any of them does (the
// checks of the value model: kw_Text passes Text, String and WideString, ...).
class KindSet {
public:
    constexpr KindSet() = default;
    constexpr KindSet(std::initializer_list<Kind> kinds) {
        for (Kind k : kinds) bits_ |= uint32_t(1) << unsigned(k);
    }
    constexpr KindSet operator|(KindSet o) const {
        KindSet r;
        r.bits_ = bits_ | o.bits_;
        return r;
    }
    // The set that passes every argument, absent ones included (no check).
    static constexpr KindSet any() {
        KindSet r;
        r.bits_ = kAnyBit;
        return r;
    }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr bool has(Kind k) const { return (bits_ >> unsigned(k)) & 1u; }
    // Whether argument i of the call passes one of the checks (an absent
    // argument passes only kw_Null).
    bool accepts(const TKwFunctionInfo& call, int64_t i) const noexcept;
    // Same for one value: one of the checks is among the kinds the value passes as
    // (a null value passes only kw_Null).
    bool accepts(const Value& v) const noexcept {
        return (bits_ & kAnyBit) || (kw::values::acceptedKinds(v.kind()) & bits_) != 0;
    }

private:
    static constexpr uint32_t kAnyBit = uint32_t(1) << 31;
    uint32_t bits_ = 0;
};

inline constexpr KindSet kText{kw::values::kw_Text};
inline constexpr KindSet kInteger{kw::values::kw_Integer};
inline constexpr KindSet kFloat{kw::values::kw_Float};
inline constexpr KindSet kDateTime{kw::values::kw_DateTime};
inline constexpr KindSet kBoolean{kw::values::kw_Boolean};
inline constexpr KindSet kRecord{kw::values::kw_Record};
inline constexpr KindSet kArray{kw::values::kw_Array};
inline constexpr KindSet kNull{kw::values::kw_Null};
// Any numeric kind: Float, Integer, Cardinal, LargeInt or Currency.
inline constexpr KindSet kNumber{kw::values::kw_Float, kw::values::kw_Integer, kw::values::kw_Cardinal,
                                 kw::values::kw_LargeInt, kw::values::kw_Currency};
// Any argument at all, absent ones included (a position read without a check).
inline constexpr KindSet kAnything = KindSet::any();

// How many positional arguments a Positional function takes.
struct Arity {
    int64_t min = 0;
    int64_t max = INT64_MAX;
    constexpr bool allows(int64_t n) const { return n >= min && n <= max; }
};
constexpr Arity exactly(int64_t n) { return {n, n}; }
constexpr Arity atLeast(int64_t n) { return {n, INT64_MAX}; }

// The kinds checked position by position (up to kMaxChecked positions; later
// positions are not checked).
struct Checks {
    static constexpr int kMaxChecked = 8;
    constexpr Checks() = default;
    constexpr Checks(std::initializer_list<KindSet> list) {
        for (KindSet k : list)
            if (count < kMaxChecked) kinds[count++] = k;
    }
    KindSet kinds[kMaxChecked]{};
    int count = 0;
};

enum class ArgStyle : uint8_t { Positional, WholeText, ParamsArray };
enum class FailureStyle : uint8_t { Plain, Wrapped, Absorbed };

// ---- the call as a handler sees it ---------------------------------------------

struct FunctionSpec;

// Everything a handler (and a custom check) reads: its arguments, its connection,
// its run and its module's state; and where it writes its result.
class Call {
public:
    // `info.run` must be set (runFunction makes a run for calls that come without one).
    Call(const FunctionSpec& spec, kw::script::TKwCommandInfo& info, TKwFunctionInfo& param, TKwValue& result,
         void* state = nullptr) noexcept
        : spec_(spec), info_(info), param_(&param), result_(result), state_(state), params_(paramsOf(param)) {}
    // A call whose arguments come as a span: the call record is built the first time
    // param() (or paramsArray()) asks for it, and read from then on.
    Call(const FunctionSpec& spec, kw::script::TKwCommandInfo& info, const kw::script::TKwCallArgs& args,
         TKwValue& result, void* state = nullptr) noexcept
        : spec_(spec), info_(info), result_(result), state_(state), spanArgs_(&args) {}

    // The "params" field of a call record (null when it has none), and argument
    // i of it: element i of the array, or the single non-array value as argument 0.
    static const Value* paramsOf(const TKwFunctionInfo& param) noexcept;
    static const Value& argumentOf(const Value* params, int64_t i) noexcept;

    const FunctionSpec& spec() const noexcept { return spec_; }
    kw::script::Sender sender() const noexcept { return info_.sender; }
    // The run this call belongs to: cancel flag, deadline, budget, held resources.
    kw::script::RunScope& run() const noexcept { return *info_.run; }
    // The state of the module that registered the function (see function_module.hpp).
    template <class State>
    State& state() const noexcept {
        return *static_cast<State*>(state_);
    }
    // The whole call record, for the few handlers that read named fields beside the
    // positional arguments.
    TKwFunctionInfo& param() { return spanArgs_ ? buildRecord() : *param_; }
    const TKwFunctionInfo& param() const { return spanArgs_ ? buildRecord() : *param_; }
    TKwValue& result() noexcept { return result_; }

    // ---- arguments (conversions of the value model; absent gives its null) ----
    int64_t count() const noexcept { return spanArgs_ ? int64_t(spanArgs_->params.size()) : recordCount(); }
    // The positional arguments, in order (empty elements are null values).
    std::span<const Value> args() const noexcept;
    // Argument i, or the null value (out of range, empty element, no "params").
    const Value& arg(int64_t i) const noexcept {
        if (!spanArgs_) return argumentOf(params_, i);
        const auto& p = spanArgs_->params;
        return i >= 0 && uint64_t(i) < p.size() ? p[size_t(i)] : kw::values::nullValue();
    }
    bool present(int64_t i) const noexcept { return !arg(i).isNull(); }
    bool is(int64_t i, KindSet kinds) const noexcept { return kinds.accepts(arg(i)); }
    std::u16string text(int64_t i) const { return arg(i).GetText(); }
    // Argument i as text without a copy when it is a text kind; other kinds are
    // converted into scratch, which the view then refers to.
    std::u16string_view textView(int64_t i, std::u16string& scratch) const {
        const Value& v = arg(i);
        if (v.isText()) return *v.textPtr();
        return convertedText(v, scratch);
    }
    int32_t integer(int64_t i) const {
        // Number literals are LargeInt: both integer kinds are read here, as GetInteger does.
        const Value& v = arg(i);
        if (v.kind() == kw::values::kw_Integer) return v.rawInteger();
        if (v.kind() == kw::values::kw_LargeInt) return int32_t(uint32_t(uint64_t(v.rawLargeInt())));
        return v.GetInteger();
    }
    int64_t largeInt(int64_t i) const { return arg(i).GetLargeInt(); }
    double number(int64_t i) const { return arg(i).GetFloat(); }
    double dateTime(int64_t i) const { return arg(i).GetDateTime(); }
    bool boolean(int64_t i) const { return arg(i).GetBoolean(); }
    const kw::values::TKwRecord* record(int64_t i) const { return arg(i).GetRecord(); }
    // The whole-argument text: the text forms of all positional arguments
    // joined with nothing between them ("" without arguments).
    std::u16string wholeText() const;
    // The same as a view: into the argument itself when the call has one text
    // argument and nothing else, else into scratch, which then holds the text.
    std::u16string_view wholeTextView(std::u16string& scratch) const;
    // The "params" array itself (null when the call has none).
    const kw::values::TKwArray* paramsArray() const;

    // ---- failures -----------------------------------------------------------
    // Raises the row's parameter-error message.
    [[noreturn]] void parameterError() const;
    // Raises "ES:" + label + ":" + detail (a specific failure).
    [[noreturn]] void fail(std::u16string_view detail) const;

    // ---- results (see results.hpp for the shapes) ---------------------------
    // Replaces whatever the result holds (also a preset record) by v.
    void set(Value v) noexcept { result_.raw() = std::move(v); }
    void setText(std::u16string v) { set(Value::Text(std::move(v))); }
    // A text result copied from a view (one block, no separate buffer): for results
    // built in a local buffer or cut out of an argument.
    void setTextCopy(std::u16string_view v) { set(Value::TextCopy(v)); }
    void setBoolean(bool v) { set(Value::Boolean(v)); }
    void setInteger(int32_t v) { set(Value::Integer(v)); }
    void setLargeInt(int64_t v) { set(Value::LargeInt(v)); }
    void setFloat(double v) { set(Value::Float(v)); }
    void setDateTime(double v) { set(Value::DateTime(v)); }
    void setNothing() { result_.SetNull(); }

private:
    // Builds the call record of a span call and switches to reading it.
    TKwFunctionInfo& buildRecord() const;
    // count() of a call that came as a record.
    int64_t recordCount() const noexcept;
    // The text form of a value of another kind than text, kept in scratch.
    static std::u16string_view convertedText(const Value& v, std::u16string& scratch);

    const FunctionSpec& spec_;
    kw::script::TKwCommandInfo& info_;
    mutable TKwFunctionInfo* param_ = nullptr;
    TKwValue& result_;
    void* state_;
    mutable const Value* params_ = nullptr;  // looked up once per call
    // A span call until its record is built (then null, and param_ the record).
    mutable const kw::script::TKwCallArgs* spanArgs_ = nullptr;
    mutable Value record_;  // the built record
};

using Handler = void (*)(Call& call);
// A custom parameter check (for rules a count and kind list cannot say).
using CustomCheck = bool (*)(const Call& call);
// Writes a default or fallback result.
using ResultSetter = void (*)(TKwValue& result);

// One row of a module's function table. Rows live in static storage: the
// registered functions keep a pointer to their row.
struct FunctionSpec {
    std::u16string_view name;   // FunctionName, matched ignoring ASCII case
    std::u16string_view label;  // label of the messages; empty: the name
    ArgStyle style = ArgStyle::Positional;
    Arity arity{};                  // Positional only
    Checks checks{};                // Positional only
    CustomCheck check = nullptr;    // Positional only; replaces arity and checks
    std::u16string_view signature;  // "copy(content,loc,count)"
    std::u16string_view example;    // "copy('123456',2,3)"
    std::u16string_view message;    // whole parameter-error text, when it has another shape
    FailureStyle failure = FailureStyle::Plain;
    Handler handler = nullptr;
    ResultSetter preset = nullptr;    // default result written before the checks
    ResultSetter fallback = nullptr;  // Absorbed: the result after a swallowed error

    std::u16string_view labelText() const noexcept { return label.empty() ? name : label; }
};

// ---- messages -------------------------------------------------------------------

// "'" + text with every "'" doubled + "'": how an example writes a sample text.
std::u16string quoted(std::u16string_view text);
// "ES:" + label + ":Parameter error! format:" + signature + "; example:" + example + ";"
std::u16string parameterErrorMessage(std::u16string_view label, std::u16string_view signature,
                                     std::u16string_view example);
// The parameter-error text of a row (its own message, or the built one).
std::u16string parameterErrorMessage(const FunctionSpec& spec);
// Raises KwError("Exception", "ES:" + label + ":" + detail).
[[noreturn]] void raiseFunctionError(std::u16string_view label, std::u16string_view detail);

// ---- checks and calls -------------------------------------------------------------

// Whether the call passes the row's checks (always true for WholeText and
// ParamsArray rows).
bool passesChecks(const FunctionSpec& spec, const Call& call);
// Runs one call of a row the way a registered function does: preset, checks,
// handler under the failure style. A call without a run (info.run null) gets a run
// of its own for its duration.
void runFunction(const FunctionSpec& spec, kw::script::TKwCommandInfo& info, TKwFunctionInfo& param, TKwValue& result,
                 void* state = nullptr);
// The same for a call whose arguments are a span (see TKwCallArgs).
void runFunction(const FunctionSpec& spec, kw::script::TKwCommandInfo& info, const kw::script::TKwCallArgs& args,
                 TKwValue& result, void* state = nullptr);
// The same with no connection, run or state.
void runFunction(const FunctionSpec& spec, kw::script::Sender sender, TKwFunctionInfo& param, TKwValue& result);

// Registers every row of the table in the group, in table order; `state` is what
// Call::state() gives the rows' handlers.
void registerFunctions(kw::script::TKwFunctionGroup& group, std::span<const FunctionSpec> table, void* state = nullptr);

}  // namespace kw::functions
