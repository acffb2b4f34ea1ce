#include "paths.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kw/values/array.hpp"
#include "kw/values/dataset.hpp"
#include "kw/values/record.hpp"
#include "kw/values/text_forms.hpp"
#include "kw/values/utf.hpp"
#include "script_errors.hpp"

namespace kw::script {

using namespace kw::values;
using namespace std::string_view_literals;

namespace {

// Cuts the next segment off `rest` (segments are separated by ".").
[[gnu::always_inline]] inline std::u16string_view nextSegment(std::u16string_view& rest) {
    const char16_t* const p = rest.data();
    const size_t n = rest.size();
    size_t dot = 0;
    // Four code units at a time up to the block holding a dot: after the xor, a dot's
    // lane is zero, which the borrow test below finds.
    constexpr uint64_t kDots = 0x002E002E002E002Eull, kOnes = 0x0001000100010001ull, kTops = 0x8000800080008000ull;
    bool found = false;
    for (; dot + 4 <= n; dot += 4) {
        uint64_t w;
        std::memcpy(&w, p + dot, sizeof w);
        w ^= kDots;
        // The lowest marked lane is the first dot (a borrow marks only lanes above it).
        if (const uint64_t marks = (w - kOnes) & ~w & kTops) {
            dot += size_t(std::countr_zero(marks)) / 16;
            found = true;
            break;
        }
    }
    if (!found)
        while (dot < n && p[dot] != u'.') ++dot;
    std::u16string_view seg(p, dot);
    rest = dot == n ? std::u16string_view() : std::u16string_view(p + dot + 1, n - dot - 1);
    return seg;
}

[[noreturn]] void fromNull(std::u16string_view seg) {
    raiseScript(u"Can not get \"." + std::u16string(seg) + u"\" from NULL");
}
[[noreturn]] void fromSimple(std::u16string_view seg) {
    raiseScript(u"Can not get \"." + std::u16string(seg) + u"\" from a simple data type");
}
[[noreturn]] void cannotAssign(std::u16string_view seg) {
    throw KwError(kErrException, u"Can not assign to \"." + std::u16string(seg) + u"\"");
}

// An array index segment: plain decimal digits are read here, anything else by the
// strict integer reader (signs, hexadecimal forms, and its conversion error).
int64_t indexOf(std::u16string_view seg) {
    if (!seg.empty() && seg.size() <= 9) {
        int64_t v = 0;
        for (char16_t c : seg) {
            if (c < u'0' || c > u'9') return textToInteger(seg);
            v = v * 10 + (c - u'0');
        }
        return v;
    }
    return textToInteger(seg);
}

// Whether a segment is the word `upper` (an upper-case word), ASCII case ignored.
inline bool isWord(std::u16string_view seg, std::u16string_view upper) noexcept {
    return seg.size() == upper.size() && asciiIEquals(seg, upper);
}

bool isDatasetMove(std::u16string_view s) {
    return s == u"FIRST"sv || s == u"LAST"sv || s == u"NEXT"sv || s == u"PRIOR"sv || s == u"INSERT"sv ||
           s == u"APPEND"sv || s == u"DELETE"sv;
}
inline bool isDatasetMoveAnyCase(std::u16string_view s) {
    if (s.size() < 4 || s.size() > 6) return false;
    return isWord(s, u"FIRST"sv) || isWord(s, u"LAST"sv) || isWord(s, u"NEXT"sv) || isWord(s, u"PRIOR"sv) ||
           isWord(s, u"INSERT"sv) || isWord(s, u"APPEND"sv) || isWord(s, u"DELETE"sv);
}

// One reading step on a dataset (upper-cased segment); returns true when the rest of
// the path is ignored.
bool datasetRead(Value& cur, std::u16string_view seg, Value& out) {
    const TKwDataSet* ds = cur.asDataSet();
    if (isDatasetMove(seg)) {
        TKwDataSet* m = cur.mutDataSet();
        if (seg == u"FIRST"sv) m->First();
        else if (seg == u"LAST"sv) m->Last();
        else if (seg == u"NEXT"sv) m->Next();
        else if (seg == u"PRIOR"sv) m->Prior();
        else if (seg == u"INSERT"sv) m->Insert();
        else if (seg == u"APPEND"sv) m->Append();
        else m->Delete();
        out = Value();
        return false;
    }
    if (seg == u"COUNT"sv || seg == u"ROWCOUNT"sv) {
        out = Value::Integer(int32_t(ds->GetRowCount()));
        return true;
    }
    if (seg == u"ROW"sv) {
        out = Value::Integer(ds->GetRow());
        return true;
    }
    if (seg == u"FIELDCOUNT"sv) {
        out = Value::Integer(int32_t(ds->GetFieldCount()));
        return true;
    }
    if (seg == u"EOF"sv) {
        out = Value::Boolean(ds->Eof());
        return true;
    }
    if (seg == u"BOF"sv) {
        out = Value::Boolean(ds->Bof());
        return true;
    }
    if (seg == u"EMPTY"sv) {
        out = Value::Boolean(ds->Empty());
        return true;
    }
    if (!seg.empty() && seg[0] >= u'0' && seg[0] <= u'9') {
        out = ds->Cell(ds->GetRow(), size_t(textToInteger(seg)));
        return false;
    }
    out = ds->Get(FieldKey(seg));
    return false;
}

// A path with a dataset navigation word: the walk moves cursors of the datasets stored
// inside `root`, so it reaches each slot itself (unsharing on the way).
Value readMovingPath(RunContext& ctx, Value& root, std::u16string_view upperPath) {
    std::u16string_view rest = upperPath;
    Value* cur = &root;
    Value hold;  // values reached by copy or through code
    while (true) {
        std::u16string_view seg = nextSegment(rest);
        if (isCodeValue(*cur)) {
            Value resolved = resolveCodeValue(ctx, *cur);
            hold = std::move(resolved);
            cur = &hold;
        }
        Value* child = nullptr;  // the slot reached inside cur
        Value byValue;
        switch (cur->kind()) {
            case kw_Null: fromNull(seg);
            case kw_Array: {
                const TKwArray* a = cur->asArray();
                if (seg == u"COUNT"sv || seg == u"FIELDCOUNT"sv) return Value::Integer(int32_t(a->Count()));
                int64_t i = indexOf(seg);
                if (i >= 0 && i < a->Count()) {
                    if (!rest.empty()) child = cur->mutArray()->FindMut(i);
                    else byValue = a->Get(i);
                }
                break;
            }
            case kw_Record:
            case kw_Function: {
                const TKwRecord* r = cur->asRecord();
                if (seg == u"COUNT"sv || seg == u"FIELDCOUNT"sv) return Value::Integer(int32_t(r->Count()));
                FieldKey key(seg);
                if (!rest.empty()) child = cur->mutRecord()->FindMut(key);
                else byValue = r->Get(key);
                break;
            }
            case kw_DataSet:
                if (datasetRead(*cur, seg, byValue)) return byValue;
                break;
            default: fromSimple(seg);
        }
        if (rest.empty()) {
            const Value& reached = child ? *child : byValue;
            return isCodeValue(reached) ? resolveCodeValue(ctx, reached) : reached;
        }
        if (child) {
            cur = child;
        } else {
            hold = std::move(byValue);
            cur = &hold;
        }
    }
}

// The texts of a read walk's messages show the segment upper-cased.
[[noreturn]] void readFromNull(std::u16string_view seg) { fromNull(asciiUpper(seg)); }
[[noreturn]] void readFromSimple(std::u16string_view seg) { fromSimple(asciiUpper(seg)); }

// An array index of a read walk (its conversion error shows the segment upper-cased).
int64_t readIndexOf(std::u16string_view seg) {
    int32_t v;
    if (tryTextToInteger(seg, v)) return v;
    return textToInteger(asciiUpper(seg));  // the same failure, with its message
}

// The value a code value stands for; the code value is copied first, as the code may
// change the container it lies in.
Value resolvedCopy(RunContext& ctx, const Value& code) {
    Value c = code;
    return resolveCodeValue(ctx, c);
}

}  // namespace

bool pathMovesCursor(std::u16string_view rest) {
    while (!rest.empty())
        if (isDatasetMoveAnyCase(nextSegment(rest))) return true;
    return false;
}

namespace {

// A path with a navigation word, its words upper-cased for the moving walk.
Value readMoving(RunContext& ctx, Value& root, std::u16string_view path) {
    if (std::find_if(path.begin(), path.end(), [](char16_t c) { return c >= u'a' && c <= u'z'; }) == path.end())
        return readMovingPath(ctx, root, path);
    return readMovingPath(ctx, root, asciiUpper(path));
}

// The walk of a path without navigation words: nothing is changed on the way, so it
// looks at the stored values where they lie and copies only what it returns. Values
// made on the way (through code, or read from a dataset) are kept in `hold`.
// `detect`: the caller does not know whether the path has a navigation word; the
// walk looks at each segment and, meeting one, hands the whole path to the moving
// walk. Up to there it has changed nothing and run no code (before code runs, the
// rest of the path is looked at first), so the moving walk does all there is to do.
Value readStill(RunContext& ctx, Value& root, std::u16string_view path, bool detect) {
    std::u16string_view rest = path;
    static const Value& none = nullValue();
    const Value* cur = &root;
    Value hold;
    while (true) {
        std::u16string_view seg = nextSegment(rest);
        if (detect && isDatasetMoveAnyCase(seg)) return readMoving(ctx, root, path);
        if (isCodeValue(*cur)) {
            if (detect && pathMovesCursor(rest)) return readMoving(ctx, root, path);
            hold = resolvedCopy(ctx, *cur);
            cur = &hold;
        }
        const Value* next = &none;
        switch (cur->kind()) {
            case kw_Null: readFromNull(seg);
            case kw_Record:
            case kw_Function: {
                const TKwRecord* r = static_cast<const TKwRecord*>(cur->object());
                if (isWord(seg, u"COUNT"sv) || isWord(seg, u"FIELDCOUNT"sv)) return Value::Integer(int32_t(r->Count()));
                if (const Value* v = r->Find(FieldKey(seg))) next = v;
                break;
            }
            case kw_Array: {
                const TKwArray* a = cur->asArray();
                if (isWord(seg, u"COUNT"sv) || isWord(seg, u"FIELDCOUNT"sv)) return Value::Integer(int32_t(a->Count()));
                next = &a->Get(readIndexOf(seg));
                break;
            }
            case kw_DataSet: {
                // Read in its upper-cased form; no navigation word reaches here, so
                // the dataset is only looked at.
                Value out;
                if (datasetRead(const_cast<Value&>(*cur), asciiUpper(seg), out)) return out;
                hold = std::move(out);
                next = &hold;
                break;
            }
            default: readFromSimple(seg);
        }
        if (rest.empty()) return isCodeValue(*next) ? resolvedCopy(ctx, *next) : *next;
        cur = next;
    }
}

}  // namespace

Value readPath(RunContext& ctx, Value& root, std::u16string_view path) { return readStill(ctx, root, path, true); }

Value readPath(RunContext& ctx, Value& root, std::u16string_view path, bool moves) {
    return moves ? readMoving(ctx, root, path) : readStill(ctx, root, path, false);
}

namespace {

void writeStep(RunContext& ctx, Value& slot, std::u16string_view seg, std::u16string_view rest, Value& v);

// Assigns v at the last segment of a path inside `cur`.
void writeLast(Value& cur, std::u16string_view seg, Value v) {
    switch (cur.kind()) {
        case kw_Null: fromNull(seg);
        case kw_Array: {
            if (seg == u"COUNT"sv || seg == u"FIELDCOUNT"sv) cannotAssign(seg);
            int64_t i = textToInteger(seg);
            cur.mutArray()->Set(i, std::move(v));
            return;
        }
        case kw_Record:
        case kw_Function: {
            if (seg == u"COUNT"sv || seg == u"FIELDCOUNT"sv) cannotAssign(seg);
            cur.mutRecord()->Set(FieldKey(seg), std::move(v));
            return;
        }
        case kw_DataSet: {
            if (seg == u"ROW"sv) {
                cur.mutDataSet()->SetRow(v.GetInteger());
                return;
            }
            if (isDatasetMove(seg) || seg == u"COUNT"sv || seg == u"ROWCOUNT"sv || seg == u"FIELDCOUNT"sv ||
                seg == u"EOF"sv || seg == u"EMPTY"sv || seg == u"BOF"sv)
                cannotAssign(seg);
            TKwDataSet* ds = cur.mutDataSet();
            if (!seg.empty() && seg[0] >= u'0' && seg[0] <= u'9') {
                int32_t idx = textToInteger(seg);
                std::u16string name = ds->GetFieldName(size_t(idx));
                if (name.empty()) fromNull(seg);
                ds->Set(FieldKey(name), std::move(v));
            } else {
                ds->Set(FieldKey(seg), std::move(v));
            }
            return;
        }
        default: fromSimple(seg);
    }
}

void writeStep(RunContext& ctx, Value& cur, std::u16string_view seg, std::u16string_view rest, Value& v) {
    if (isCodeValue(cur)) raiseScript(u"Left side can not be assigned to");
    if (rest.empty()) {
        writeLast(cur, seg, std::move(v));
        return;
    }
    std::u16string_view more = rest;
    std::u16string_view nextSeg = nextSegment(more);
    switch (cur.kind()) {
        case kw_Null: fromNull(seg);
        case kw_Array: {
            int64_t i = textToInteger(seg);
            Value* child = cur.mutArray()->FindMut(i);
            if (!child) fromNull(nextSeg);
            writeStep(ctx, *child, nextSeg, more, v);
            return;
        }
        case kw_Record:
        case kw_Function: {
            Value* child = cur.mutRecord()->FindMut(FieldKey(seg));
            if (!child) fromNull(nextSeg);
            writeStep(ctx, *child, nextSeg, more, v);
            return;
        }
        case kw_DataSet: {
            if (seg == u"ROW"sv) raiseScript(u"Property \"ROW\" has no sub-properties");
            TKwDataSet* ds = cur.mutDataSet();
            std::u16string name;
            if (!seg.empty() && seg[0] >= u'0' && seg[0] <= u'9') name = ds->GetFieldName(size_t(textToInteger(seg)));
            else name = std::u16string(seg);
            Value child = name.empty() ? Value() : ds->Get(FieldKey(name));
            if (child.isNull()) fromNull(nextSeg);
            ds->Set(FieldKey(name), Value());
            try {
                writeStep(ctx, child, nextSeg, more, v);
            } catch (...) {
                ds->Set(FieldKey(name), std::move(child));
                throw;
            }
            ds->Set(FieldKey(name), std::move(child));
            return;
        }
        default: fromSimple(seg);
    }
}

}  // namespace

void writePath(RunContext& ctx, Value& root, std::u16string_view path, Value v) {
    std::u16string_view rest = path;
    std::u16string_view seg = nextSegment(rest);
    // The records and arrays on the way are stepped into here, as writeStep would;
    // the last segment, and a dataset or anything else on the way, go to writeStep.
    Value* cur = &root;
    while (!rest.empty()) {
        Value* child;
        if (cur->kind() == kw_Record) child = cur->mutRecord()->FindMut(FieldKey(seg));
        else if (cur->kind() == kw_Array) {
            const int64_t i = textToInteger(seg);
            child = cur->mutArray()->FindMut(i);
        } else {
            break;
        }
        std::u16string_view more = rest;
        std::u16string_view nextSeg = nextSegment(more);
        if (!child) fromNull(nextSeg);
        cur = child;
        seg = nextSeg;
        rest = more;
    }
    writeStep(ctx, *cur, seg, rest, v);
}

}  // namespace kw::script
