// The registry of built-in script functions and the routine that runs calls.
//
// Every built-in function is one TKwFunction with an execute handler; all of them join
// one TKwFunctionGroup (the process-wide group is filled once at start and afterwards
// only read, so lookups and calls take no lock). The group answers whether a name is
// known (the compiler asks when it meets a call) and runs call records (the executor
// and ExecuteData hand them over).
//
// Names compare ignoring the case of the ASCII letters a-z only.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kw/values/function_info.hpp"
#include "kw/values/holder.hpp"
#include "kw/values/value.hpp"

namespace kw::script {

using kw::values::TKwFunctionInfo;
using kw::values::TKwValue;  // the holder a handler writes its result into

class IKwConnection;  // connection.hpp: what a script may ask of its request, session, peer
class RunScope;       // run_scope.hpp: cancel flag, deadline, memory budget, held resources
class TKwAbsCommand;
class TKwFunctionGroup;

// The connection a call runs for: the HTTP connection of a request, the server object of a
// scheduled task, or none (command-line runs, tests). Passed to every handler unchanged.
using Sender = IKwConnection*;

// Context that travels with every call.
struct TKwCommandInfo {
    Sender sender = nullptr;            // connection of the run, may be null
    TKwAbsCommand* command = nullptr;   // command object that owns the run (the engine)
    TKwFunctionGroup* group = nullptr;  // group used to evaluate nested values
    RunScope* run = nullptr;            // the run the call belongs to (set by the engine)
    virtual ~TKwCommandInfo() = default;
};

// Execute handler of a built-in function. Writes its result into Result (leaving it
// empty gives null) and reports failure by throwing kw::values::KwError, by convention
// with a message beginning "ES:". The call record belongs to the caller; the handler may
// read and change its fields.
using TKwFunctionCallEvent = std::function<void(Sender connection, TKwFunctionInfo& Param, TKwValue& Result)>;

// A call of a built-in as the executor makes it, before any call record exists: the
// name as written and the evaluated positional arguments.
struct TKwCallArgs {
    std::u16string_view name;
    std::span<const kw::values::Value> params;
    bool hasParams = false;  // the call gave a parameter list (PARAMS, possibly empty)
    // The call record a handler of the record form is given: named `name`, with PARAMS
    // the array of the arguments when hasParams.
    kw::values::Value record() const;
};

// The handler form of the function modules: a plain function given the whole call
// context (connection and run) together with the table row it serves and its
// module's state, both fixed at registration. `invokeArgs`, when set, takes calls
// whose arguments are still a span (the executor's calls without named arguments);
// it must behave as `invoke` given args.record().
struct TKwNativeHandler {
    using Invoke = void (*)(const void* row, void* state, TKwCommandInfo& info, TKwFunctionInfo& Param,
                            TKwValue& Result);
    using InvokeArgs = void (*)(const void* row, void* state, TKwCommandInfo& info, const TKwCallArgs& args,
                                TKwValue& Result);
    Invoke invoke = nullptr;
    const void* row = nullptr;
    void* state = nullptr;
    InvokeArgs invokeArgs = nullptr;
};

// Anything that can run a call record.
class TKwAbsCommand {
public:
    virtual ~TKwAbsCommand() = default;
    // Runs the call if this object handles its name; returns whether it did.
    virtual bool Call_Execute(TKwCommandInfo& info, TKwFunctionInfo& Param, TKwValue& Result) = 0;
    // Whether this object handles calls of Name (ASCII case ignored).
    virtual bool Function_Exists(std::u16string_view Name) const = 0;
};

// A registrable member of a group: a function or a nested group.
class TKwAbsFunction : public TKwAbsCommand {
public:
    TKwAbsFunction() = default;
    TKwAbsFunction(const TKwAbsFunction&) = delete;
    TKwAbsFunction& operator=(const TKwAbsFunction&) = delete;
    // Leaves both groups.
    ~TKwAbsFunction() override;

    TKwFunctionGroup* Group() const noexcept { return parentGroup_; }
    TKwFunctionGroup* HelperGroup() const noexcept { return helperGroup_; }
    // Registers this object in `group` (null: only leaves the old one). Throws
    // "Can not use same Group as ParentGroup and HelperGroup." or
    // "Circular FunctionGroup reference!".
    void SetGroup(TKwFunctionGroup* group);
    // Makes `group` the helper asked after everything else; same checks and messages.
    void SetHelperGroup(TKwFunctionGroup* group);

protected:
    friend class TKwFunctionGroup;
    // Checks the chain of parent groups above `target` for this object.
    void checkAttach(TKwFunctionGroup* target, TKwFunctionGroup* other) const;
    TKwFunctionGroup* parentGroup_ = nullptr;
    TKwFunctionGroup* helperGroup_ = nullptr;
};

// One named built-in function.
class TKwFunction : public TKwAbsFunction {
public:
    TKwFunction() = default;
    TKwFunction(std::u16string name, TKwFunctionCallEvent handler, TKwFunctionGroup* group = nullptr);
    // Leaves its group while it is still a function (so the group's index forgets it).
    ~TKwFunction() override;

    const std::u16string& FunctionName() const noexcept { return name_; }
    // Renaming a registered function moves it to the end of its group's list and makes it
    // reachable under the new name only.
    void SetFunctionName(std::u16string name);
    const TKwFunctionCallEvent& OnExecute() const noexcept { return handler_; }
    // Setting either handler form replaces the other.
    void SetOnExecute(TKwFunctionCallEvent handler) {
        handler_ = std::move(handler);
        native_ = {};
    }
    const TKwNativeHandler& NativeHandler() const noexcept { return native_; }
    void SetNativeHandler(TKwNativeHandler handler) {
        native_ = handler;
        handler_ = nullptr;
    }

    // Runs the handler when Param's function name is this function's name. Throws
    // "OnExecute event missing for function \"<name>\"." when no handler is set.
    bool Call_Execute(TKwCommandInfo& info, TKwFunctionInfo& Param, TKwValue& Result) override;
    bool Function_Exists(std::u16string_view Name) const override;

    // Calls the handler directly (the caller already matched the name).
    void Invoke(TKwCommandInfo& info, TKwFunctionInfo& Param, TKwValue& Result) const;
    // The same for a call whose arguments are a span: the call record is built only for
    // a handler that takes records.
    void Invoke(TKwCommandInfo& info, const TKwCallArgs& args, TKwValue& Result) const {
        if (native_.invokeArgs) return native_.invokeArgs(native_.row, native_.state, info, args, Result);
        invokeWithRecord(info, args, Result);
    }

private:
    // Invoke for a handler that takes records: builds the call record of args first.
    void invokeWithRecord(TKwCommandInfo& info, const TKwCallArgs& args, TKwValue& Result) const;

    std::u16string name_;
    TKwFunctionCallEvent handler_;
    TKwNativeHandler native_;
};

// A registry of functions, nested groups and an optional helper group.
class TKwFunctionGroup : public TKwAbsFunction {
public:
    TKwFunctionGroup() = default;
    // Detaches every member and every helper user.
    ~TKwFunctionGroup() override;

    // Creates a function owned by this group and registers it. The usual way for a
    // module to add its functions: group.Register(u"LowerCase", handler).
    TKwFunction& Register(std::u16string name, TKwFunctionCallEvent handler);
    TKwFunction& Register(std::u16string name, TKwNativeHandler handler);

    // Name lookup: index, then (index incomplete) each function, then nested groups,
    // then the helper group.
    bool Function_Exists(std::u16string_view Name) const override;
    bool FunctionExists(std::u16string_view Name) const { return Function_Exists(Name); }
    // The function the index holds for Name (first registration), or null. With a
    // complete index and no nested or helper groups this is the whole resolution.
    TKwFunction* FindIndexed(std::u16string_view Name) const;
    // True when one index search decides every lookup (complete index, no nested groups,
    // no helper group).
    bool IndexDecidesAll() const noexcept;

    // Runs the call: index hit, else (index incomplete) each function, else nested groups,
    // else the helper group. Returns whether some function ran; handler errors pass on.
    bool Call_Execute(TKwCommandInfo& info, TKwFunctionInfo& Param, TKwValue& Result) override;
    // Evaluates the call's non-simple fields from the last to the first (with
    // info.group's ExecuteData), then runs Call_Execute.
    bool CallFunction(TKwCommandInfo& info, TKwFunctionInfo& Call, TKwValue& Result, bool Recursive);
    // Evaluates a value: a call record is run (through info.command when it claims the
    // name, else CallFunction; unknown names raise EKwBadFunctionName "Function or Command
    // '<name>' not found." or "Function '<name>' not found."); records are evaluated field
    // by field from the last to the first, arrays element by element from the first,
    // datasets row by row; simple values are returned unchanged.
    // The value is copied (O(1), copy-on-write); the result is the evaluated value.
    kw::values::Value ExecuteData(TKwCommandInfo& info, const kw::values::Value& Data, bool Recursive);

    // Members in registration order.
    const std::vector<TKwFunction*>& Functions() const noexcept { return functions_; }
    const std::vector<TKwAbsFunction*>& Groups() const noexcept { return groups_; }

private:
    friend class TKwAbsFunction;
    friend class TKwFunction;
    void add(TKwAbsFunction* member);
    void remove(TKwAbsFunction* member);
    void addHelperUser(TKwAbsFunction* member);
    void removeHelperUser(TKwAbsFunction* member);

    std::vector<TKwFunction*> functions_;
    // Names hashed and compared ignoring ASCII case, so a look-up needs no upper-cased copy.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view s) const noexcept;
    };
    struct NameEqual {
        using is_transparent = void;
        bool operator()(std::u16string_view a, std::u16string_view b) const noexcept;
    };
    std::unordered_map<std::u16string, TKwFunction*, NameHash, NameEqual> index_;  // ASCII-upper-cased name
    std::vector<TKwAbsFunction*> groups_;
    std::vector<TKwAbsFunction*> helperUsers_;
    std::vector<std::unique_ptr<TKwFunction>> owned_;
};

}  // namespace kw::script
