/*
 * Keeps script functions in a tree of groups and runs calls that arrive as data. A function or
 * group links to at most one parent and one helper group, and those groups keep plain
 * back-pointers, so attaching, renaming and destroying must update both sides. A name is looked up
 * in a group's own index, then in its unindexed functions, its subgroups and its helper group.
 * ExecuteData takes a call record, lets the command in the call info answer first, and otherwise
 * has CallFunction evaluate the calls nested in the arguments before the function itself runs.
 */
#include "kw/script/registry.hpp"

#include <algorithm>

#include "kw/values/array.hpp"
#include "kw/values/dataset.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"
#include "script_errors.hpp"

namespace kw::script {

using kw::values::asciiIEquals;
using kw::values::asciiUpper;
using kw::values::KwError;
using kw::values::u16;
using kw::values::Value;

namespace {

// Removes the first match and keeps the order of the rest; an item that is not in the list is
// ignored, so callers need not check first.
template <class T>
void eraseOne(std::vector<T*>& list, T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}

// Nested containers deeper than this are not evaluated further (a guard against
// exhausting the stack on values a script built in a loop).
constexpr int kMaxDataEvalDepth = 2000;

}  // namespace

// ---- TKwAbsFunction -----------------------------------------------------------

TKwAbsFunction::~TKwAbsFunction() {
    // By now the derived part is gone, so the dynamic_cast in remove() no longer sees a
    // TKwFunction and clears the entry from groups_. That suits groups; TKwFunction detaches in
    // its own destructor instead.
    if (parentGroup_) parentGroup_->remove(this);
    if (helperGroup_) helperGroup_->removeHelperUser(this);
}

// Lookups recurse through subgroups and helper groups, so a cycle would never end. Starting at
// `target`, which callers guarantee is not null, this climbs the parent chain and refuses if
// `this` is an ancestor or the helper of one. `other` is the link that is not being changed.
void TKwAbsFunction::checkAttach(TKwFunctionGroup* target, TKwFunctionGroup* other) const {
    if (target == other) throw KwError::utf8(kErrException, "Can not use same Group as ParentGroup and HelperGroup.");
    for (const TKwFunctionGroup* g = target; g; g = g->Group()) {
        if (g == this || g->Group() == this || g->HelperGroup() == this)
            throw KwError::utf8(kErrException, "Circular FunctionGroup reference!");
    }
}

void TKwAbsFunction::SetGroup(TKwFunctionGroup* group) {
    if (group == parentGroup_) return;
    if (parentGroup_) {
        parentGroup_->remove(this);
        parentGroup_ = nullptr;
    }
    if (!group) return;
    // The old parent has already been left, so when this check throws, the function stays without
    // a parent. The new link is stored only after the check passes.
    checkAttach(group, helperGroup_);
    parentGroup_ = group;
    group->add(this);
}

void TKwAbsFunction::SetHelperGroup(TKwFunctionGroup* group) {
    if (group == helperGroup_) return;
    if (helperGroup_) {
        helperGroup_->removeHelperUser(this);
        helperGroup_ = nullptr;
    }
    if (!group) return;
    checkAttach(group, parentGroup_);
    helperGroup_ = group;
    group->addHelperUser(this);
}

// ---- TKwFunction --------------------------------------------------------------

TKwFunction::TKwFunction(std::u16string name, TKwFunctionCallEvent handler, TKwFunctionGroup* group)
    : name_(std::move(name)), handler_(std::move(handler)) {
    // Must run after name_ is set, because add() files the function in the group's index under its
    // name.
    SetGroup(group);
}

// Detaches while the object is still a TKwFunction, so that remove() takes it out of functions_
// and index_ and no pointer to it stays behind there.
TKwFunction::~TKwFunction() {
    SetGroup(nullptr);
    SetHelperGroup(nullptr);
}

void TKwFunction::SetFunctionName(std::u16string name) {
    if (name == name_) return;
    TKwFunctionGroup* group = parentGroup_;
    // The index key comes from the name, so the function has to leave under the old name and join
    // again under the new one. This also moves it to the end of functions_.
    if (group) group->remove(this);
    name_ = std::move(name);
    if (group) group->add(this);
}

bool TKwFunction::Function_Exists(std::u16string_view Name) const { return asciiIEquals(name_, Name); }

void TKwFunction::Invoke(TKwCommandInfo& info, TKwFunctionInfo& Param, TKwValue& Result) const {
    // A native handler wins over an event handler and receives the whole call info; the event
    // handler gets only the sender.
    if (native_.invoke) return native_.invoke(native_.row, native_.state, info, Param, Result);
    if (!handler_) throw KwError(kErrException, u"OnExecute event missing for function \"" + name_ + u"\".");
    handler_(info.sender, Param, Result);
}

// Builds a temporary call record for handlers that expect one. Changes the handler makes to that
// record are dropped on return; only Result carries anything back.
void TKwFunction::invokeWithRecord(TKwCommandInfo& info, const TKwCallArgs& args, TKwValue& Result) const {
    Value record = args.record();
    Invoke(info, *record.mutFunction(), Result);
}

Value TKwCallArgs::record() const {
    static const kw::values::FieldKey kParams(u"PARAMS");
    Value call = Value::NewFunction(std::u16string(name));
    // PARAMS is present only if the call had a parameter list: an empty list gives an empty array,
    // no list gives no field.
    if (hasParams) {
        Value arr = Value::NewArray();
        kw::values::TKwArray* a = arr.mutArray();
        a->reserve(params.size());
        for (const Value& v : params) a->Add(v);
        call.mutFunction()->Put(kParams, std::move(arr));
    }
    return call;
}

// False means the name did not match and Result was not touched, which tells a searching group to
// try its next member.
bool TKwFunction::Call_Execute(TKwCommandInfo& info, TKwFunctionInfo& Param, TKwValue& Result) {
    if (!asciiIEquals(Param.GetFunctionName(), name_)) return false;
    Invoke(info, Param, Result);
    return true;
}

// ---- TKwFunctionGroup ---------------------------------------------------------

TKwFunctionGroup::~TKwFunctionGroup() {
    // Owned functions go first so that they leave this group while it is whole.
    for (TKwFunction* f : std::vector<TKwFunction*>(functions_)) f->parentGroup_ = nullptr;
    for (TKwAbsFunction* g : std::vector<TKwAbsFunction*>(groups_)) g->parentGroup_ = nullptr;
    // Functions and groups using this one as helper may outlive it, so their pointers are cleared
    // too.
    for (TKwAbsFunction* h : std::vector<TKwAbsFunction*>(helperUsers_)) h->helperGroup_ = nullptr;
    functions_.clear();
    groups_.clear();
    helperUsers_.clear();
    index_.clear();
    // Comes last: the functions destroyed here already have a null parentGroup_, so their
    // destructors do not call back into remove().
    owned_.clear();
}

TKwFunction& TKwFunctionGroup::Register(std::u16string name, TKwFunctionCallEvent handler) {
    // The constructor attaches the function to this group. owned_ holds pointers, so the returned
    // reference stays valid when the vector grows.
    owned_.push_back(std::make_unique<TKwFunction>(std::move(name), std::move(handler), this));
    return *owned_.back();
}

TKwFunction& TKwFunctionGroup::Register(std::u16string name, TKwNativeHandler handler) {
    TKwFunction& f = Register(std::move(name), TKwFunctionCallEvent());
    f.SetNativeHandler(handler);
    return f;
}

void TKwFunctionGroup::add(TKwAbsFunction* member) {
    if (auto* f = dynamic_cast<TKwFunction*>(member)) {
        eraseOne(functions_, f);
        functions_.push_back(f);
        // The first function registered under a name keeps the index entry; a later namesake or an
        // unnamed function is only in functions_. With two functions "A", index_ has size 1 and
        // functions_ size 2, and that difference tells the lookups to scan as well.
        if (!f->FunctionName().empty()) index_.try_emplace(asciiUpper(f->FunctionName()), f);
    } else {
        eraseOne(groups_, member);
        groups_.push_back(member);
    }
}

void TKwFunctionGroup::remove(TKwAbsFunction* member) {
    if (auto* f = dynamic_cast<TKwFunction*>(member)) {
        eraseOne(functions_, f);
        if (!f->FunctionName().empty()) {
            auto it = index_.find(asciiUpper(f->FunctionName()));
            // Erases the entry only if it is this function's own, since a namesake may hold it.
            // Other namesakes are not moved into the index, but the size difference keeps them
            // reachable by the scan.
            if (it != index_.end() && it->second == f) index_.erase(it);
        }
    } else {
        eraseOne(groups_, member);
    }
}

void TKwFunctionGroup::addHelperUser(TKwAbsFunction* member) {
    eraseOne(helperUsers_, member);
    helperUsers_.push_back(member);
}

void TKwFunctionGroup::removeHelperUser(TKwAbsFunction* member) { eraseOne(helperUsers_, member); }

// Has to ignore case exactly as NameEqual does, or names that compare equal could land in
// different buckets.
size_t TKwFunctionGroup::NameHash::operator()(std::u16string_view s) const noexcept {
    return kw::values::asciiIHash(s);
}

bool TKwFunctionGroup::NameEqual::operator()(std::u16string_view a, std::u16string_view b) const noexcept {
    return asciiIEquals(a, b);
}

TKwFunction* TKwFunctionGroup::FindIndexed(std::u16string_view Name) const {
    auto it = index_.find(Name);
    return it == index_.end() ? nullptr : it->second;
}

// When true, a null from FindIndexed is final: no unindexed function, subgroup or helper group is
// left to ask.
bool TKwFunctionGroup::IndexDecidesAll() const noexcept {
    return index_.size() == functions_.size() && groups_.empty() && !helperGroup_;
}

bool TKwFunctionGroup::Function_Exists(std::u16string_view Name) const {
    if (FindIndexed(Name)) return true;
    if (index_.size() != functions_.size()) {
        for (const TKwFunction* f : functions_)
            if (f->Function_Exists(Name)) return true;
    }
    for (const TKwAbsFunction* g : groups_)
        if (g->Function_Exists(Name)) return true;
    return helperGroup_ && helperGroup_->Function_Exists(Name);
}

// Searches in the same order as Function_Exists, so a group's own function hides one of that name
// in a subgroup, and a subgroup's hides the helper's. The first match runs and ends the search.
bool TKwFunctionGroup::Call_Execute(TKwCommandInfo& info, TKwFunctionInfo& Param, TKwValue& Result) {
    if (TKwFunction* f = FindIndexed(Param.GetFunctionName())) {
        f->Invoke(info, Param, Result);
        return true;
    }
    if (index_.size() != functions_.size()) {
        for (TKwFunction* f : std::vector<TKwFunction*>(functions_))
            if (f->Call_Execute(info, Param, Result)) return true;
    }
    for (TKwAbsFunction* g : std::vector<TKwAbsFunction*>(groups_))
        if (g->Call_Execute(info, Param, Result)) return true;
    return helperGroup_ && helperGroup_->Call_Execute(info, Param, Result);
}

namespace {

// Evaluates `data` in place. Depth bounds the nesting of containers visited.
void evaluateInPlace(TKwFunctionGroup& self, TKwCommandInfo& info, Value& data, bool recursive, int depth);

void evaluateInPlace(TKwFunctionGroup& self, TKwCommandInfo& info, Value& data, bool recursive, int depth) {
    // Deeper data is left as it stands, calls included, and no error is raised. The count covers
    // containers within one evaluation; ExecuteData starts again at 1.
    if (depth > kMaxDataEvalDepth) return;
    TKwFunctionGroup& group = info.group ? *info.group : self;
    switch (data.kind()) {
        case kw::values::kw_Function: {
            data = group.ExecuteData(info, data, recursive);
            return;
        }
        case kw::values::kw_Record: {
            const auto& fields = data.asRecord()->fields();
            // Fields are evaluated last to first, which shows when the calls have side effects.
            // The record is fetched anew at each use because mutRecord() may replace a shared one.
            for (size_t i = fields.size(); i-- > 0;) {
                if (data.asRecord()->fields()[i].value.isSimple()) continue;
                Value v = data.asRecord()->fields()[i].value;
                evaluateInPlace(self, info, v, recursive, depth + 1);
                // A value that is still the same object had nothing to evaluate; skipping the
                // write then avoids unsharing the record for nothing.
                if (!v.sameObject(data.asRecord()->fields()[i].value)) {
                    const auto& f = data.asRecord()->fields()[i];
                    Value* target = data.mutRecord()->FindMut(kw::values::FieldKey(f.name, f.hash));
                    if (target) *target = std::move(v);
                }
            }
            return;
        }
        case kw::values::kw_Array: {
            // Unlike record fields, elements are evaluated first to last.
            for (int64_t i = 0; i < data.asArray()->Count(); ++i) {
                const Value& cur = data.asArray()->Get(i);
                if (cur.isSimple()) continue;
                Value v = cur;
                evaluateInPlace(self, info, v, recursive, depth + 1);
                if (!v.sameObject(data.asArray()->Get(i))) {
                    if (Value* target = data.mutArray()->FindMut(i)) *target = std::move(v);
                }
            }
            return;
        }
        case kw::values::kw_DataSet: {
            const auto* ds = data.asDataSet();
            int32_t keepRow = ds->GetRow();
            for (int64_t r = 0; r < data.asDataSet()->GetRowCount(); ++r) {
                const auto& defs = data.asDataSet()->fieldDefs();
                for (size_t f = defs.size(); f-- > 0;) {
                    const Value& cur = data.asDataSet()->Cell(r, f);
                    if (cur.isSimple()) continue;
                    Value v = cur;
                    evaluateInPlace(self, info, v, recursive, depth + 1);
                    if (!v.sameObject(data.asDataSet()->Cell(r, f))) {
                        auto* m = data.mutDataSet();
                        // Set writes to the current row, so the cursor has to move to the row
                        // being evaluated first.
                        m->SetRow(int32_t(r));
                        std::u16string name = m->fieldDefs()[f].name;
                        m->Set(kw::values::FieldKey(name), Value());
                        m->Set(kw::values::FieldKey(name), std::move(v));
                    }
                }
            }
            // Puts the cursor back: if it stood on row 3 and a cell of row 0 was rewritten, it is
            // now on 0 and returns to 3. A dataset whose cursor did not move is not opened for
            // writing.
            if (data.asDataSet()->GetRow() != keepRow) data.mutDataSet()->SetRow(keepRow);
            return;
        }
        default: return;
    }
}

}  // namespace

// Evaluates the arguments in place, then looks up the function, so nested calls have run even when
// this returns false. For F with G as an element of PARAMS, the array is visited at depth 1 and G
// at depth 2; G's result takes its place, and F sees only the result.
bool TKwFunctionGroup::CallFunction(TKwCommandInfo& info, TKwFunctionInfo& Call, TKwValue& Result, bool Recursive) {
    const auto& fields = Call.fields();
    for (size_t i = fields.size(); i-- > 0;) {
        if (Call.fields()[i].value.isSimple()) continue;
        Value v = Call.fields()[i].value;
        evaluateInPlace(*this, info, v, Recursive, 1);
        if (!v.sameObject(Call.fields()[i].value)) {
            const auto& f = Call.fields()[i];
            if (Value* target = Call.FindMut(kw::values::FieldKey(f.name, f.hash))) *target = std::move(v);
        }
    }
    return Call_Execute(info, Call, Result);
}

Value TKwFunctionGroup::ExecuteData(TKwCommandInfo& info, const Value& Data, bool Recursive) {
    if (Data.kind() != kw::values::kw_Function) {
        if (Data.isSimple()) return Data;
        Value copy = Data;
        evaluateInPlace(*this, info, copy, Recursive, 1);
        return copy;
    }
    // Works on its own copy, so that evaluating the arguments does not alter the caller's Data.
    Value call = Data;
    TKwFunctionInfo& record = *call.mutFunction();
    TKwValue holder;
    const std::u16string& name = record.GetFunctionName();
    // The command takes precedence over registered functions, and it receives the record with its
    // arguments not yet evaluated.
    if (info.command && info.command->Function_Exists(name)) {
        info.command->Call_Execute(info, record, holder);
    } else if (!CallFunction(info, record, holder, Recursive)) {
        if (info.command) throw KwError(kErrBadFunctionName, u"Function or Command '" + name + u"' not found.");
        throw KwError(kErrBadFunctionName, u"Function '" + name + u"' not found.");
    }
    Value result = holder.Take();
    // A result that is itself a call is run in turn, and calls inside a container result are
    // evaluated. Without Recursive the result is returned as the handler left it.
    if (Recursive && !result.isSimple()) return ExecuteData(info, result, Recursive);
    return result;
}

}  // namespace kw::script
