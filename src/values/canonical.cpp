// Canonical form of values (toCode) and the matching structural equality
// (codeEquals). Both walk with an explicit stack, so any depth is fine.
//
// Form: null "~"; a simple value is its kind number, ":" and its datum (texts and
// names length-prefixed: "<len>'<text>", floats as the exact bit pattern with
// -0 folded to 0); containers:
//   record   R<count>{<len>'<name><value>...}
//   call     F<len>'<function name>R...   (record part as above)
//   array    A<count>[<value>...]
//   dataset  D<fields>{<len>'<name>:<type>:<size>:<req>...}<rows>[<row>...]
//            with a row "-" (absent) or "+<cells>(<value>...)"
#include <cstring>

#include "kw/values/array.hpp"
#include "kw/values/dataset.hpp"
#include "kw/values/function_info.hpp"
#include "kw/values/record.hpp"
#include "kw/values/utf.hpp"

namespace kw::values {

namespace {
// Floats are compared and written by bit pattern, so a NaN equals a NaN with the same bits, which
// the == operator would deny.
uint64_t floatBits(double d) {
    if (d == 0) d = 0;  // folds -0
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// The length counts UTF-16 units and comes first, so the text needs no escaping: a'b is written as
// 3'a'b, and the quote inside cannot be taken for a delimiter.
void putText(std::u16string& out, std::u16string_view t) {
    out += uintToText(t.size());
    out += u'\'';
    out += t;
}

// Each byte becomes one UTF-16 unit from 0 to 255. Reading through unsigned char keeps 0xFF from
// being sign-extended to 0xFFFF.
void putBytes(std::u16string& out, const Bytes& b) {
    out += uintToText(b.size());
    out += u'\'';
    for (unsigned char c : b) out += char16_t(c);
}

// Writes a simple value completely; returns false for containers.
bool putSimple(std::u16string& out, const Value& v) {
    if (v.isNull()) {
        out += u'~';
        return true;
    }
    if (v.isStructured()) return false;
    // The kind number keeps equal data of different kinds apart, so an Integer 5 and a LargeInt 5
    // get different codes, just as codeEquals treats them as different.
    out += uintToText(v.kind());
    out += u':';
    switch (v.kind()) {
        case kw_Boolean: out += v.rawBoolean() ? u'1' : u'0'; break;
        case kw_Integer: out += intToText(v.rawInteger()); break;
        case kw_Cardinal: out += uintToText(v.rawCardinal()); break;
        // These three kinds share one 64-bit integer datum; only the kind number in front tells
        // them apart.
        case kw_LargeInt:
        case kw_OID:
        case kw_Currency: out += intToText(v.rawLargeInt()); break;
        case kw_Float:
        case kw_DateTime: out += uintToText(floatBits(v.rawFloat())); break;
        case kw_Text:
        case kw_String:
        case kw_WideString:
        case kw_Variable: putText(out, *v.textPtr()); break;
        case kw_ByteArray:
        case kw_ByteStream: putBytes(out, *v.bytesPtr()); break;
        // An exception counts as a simple value here although it carries a nested one: its code,
        // message and data are all written before returning, with no frame pushed.
        case kw_Exception: {
            const ExceptionObject* e = v.asException();
            out += intToText(e->code);
            out += u':';
            putText(out, e->message);
            // The data of an exception is rarely deep; it is written by a fresh walk.
            out += e->data.toCode();
            break;
        }
        default: break;
    }
    return true;
}

// Position of the walk inside one open container. i is the next field, item or row; j is the next
// cell of an open dataset row, or size_t(-1) while no row is open.
struct CodeFrame {
    const Object* obj;
    size_t i = 0;
    size_t j = size_t(-1);
};

// Writes the part of a container that comes before its children and pushes a frame for it. The
// children and the closing bracket are left to the loop in toCode.
void openContainer(std::u16string& out, const Value& v, std::vector<CodeFrame>& stack) {
    switch (v.kind()) {
        case kw_Function: {
            const TKwFunctionInfo* f = v.asFunction();
            out += u'F';
            putText(out, f->GetFunctionName());
            // A call is also a record, so its name is followed by the ordinary record header and
            // its fields are walked the same way.
            [[fallthrough]];
        }
        case kw_Record:
            out += u'R';
            out += uintToText(v.asRecord()->Count());
            out += u'{';
            break;
        case kw_Array:
            out += u'A';
            out += uintToText(size_t(v.asArray()->Count()));
            out += u'[';
            break;
        case kw_DataSet: {
            const TKwDataSet* d = v.asDataSet();
            out += u'D';
            out += uintToText(d->GetFieldCount());
            out += u'{';
            // A required column ID of size 0 is written as 2'ID:t:0:1, with t standing for its
            // type number. The columns are finished here, so the loop only has rows left to write.
            for (const auto& f : d->fieldDefs()) {
                putText(out, f.name);
                out += u':';
                out += uintToText(f.type);
                out += u':';
                out += intToText(f.size);
                out += f.required ? u":1" : u":0";
            }
            out += u'}';
            out += uintToText(d->rows().size());
            out += u'[';
            break;
        }
        default: return;
    }
    // The frame holds a plain pointer, so the value being written must stay alive and unchanged
    // during the walk.
    stack.push_back(CodeFrame{v.object()});
}
}  // namespace

// Each pass of the loop advances the innermost open container by one step. A record whose only
// field a is null comes out as R1{1'a~}: the header from openContainer, the name and the null from
// one pass, the brace from the next.
std::u16string Value::toCode() const {
    std::u16string out;
    if (putSimple(out, *this)) return out;
    std::vector<CodeFrame> stack;
    openContainer(out, *this, stack);
    while (!stack.empty()) {
        CodeFrame& f = stack.back();
        const Object* o = f.obj;
        const Value* next = nullptr;
        switch (o->kind()) {
            case kw_Record:
            case kw_Function: {
                const auto& fields = static_cast<const TKwRecord*>(o)->fields();
                if (f.i == fields.size()) {
                    out += u'}';
                    stack.pop_back();
                    continue;
                }
                putText(out, fields[f.i].name);
                // The index moves on before the child is opened, because opening pushes a frame
                // and may relocate this one; on return to the container the walk resumes at the
                // following field.
                next = &fields[f.i++].value;
                break;
            }
            case kw_Array: {
                const auto& items = static_cast<const TKwArray*>(o)->items();
                if (f.i == items.size()) {
                    out += u']';
                    stack.pop_back();
                    continue;
                }
                next = &items[f.i++];
                break;
            }
            case kw_DataSet: {
                const auto& rows = static_cast<const TKwDataSet*>(o)->rows();
                // No row is open: finish the dataset, write an absent row, or open the next one.
                // With two rows, the first absent and the second holding one null cell, the rows
                // part reads 2[-+1(~)].
                if (f.j == size_t(-1)) {
                    if (f.i == rows.size()) {
                        out += u']';
                        stack.pop_back();
                        continue;
                    }
                    if (!rows[f.i].present) {
                        out += u'-';
                        ++f.i;
                        continue;
                    }
                    out += u'+';
                    // The cell count is written for each row, as rows may hold fewer cells than
                    // there are columns.
                    out += uintToText(rows[f.i].cells.size());
                    out += u'(';
                    f.j = 0;
                    continue;
                }
                const auto& cells = rows[f.i].cells;
                if (f.j == cells.size()) {
                    out += u')';
                    // Moving to the next row and resetting j belong together; otherwise the next
                    // pass would read j as a cell index.
                    ++f.i;
                    f.j = size_t(-1);
                    continue;
                }
                next = &cells[f.j++];
                break;
            }
            default: stack.pop_back(); continue;
        }
        if (!putSimple(out, *next)) openContainer(out, *next, stack);  // may invalidate f
    }
    return out;
}

namespace {
// Expects both values to be of the same kind, which codeEquals has checked; b is read through the
// accessor chosen for a.
bool simpleEquals(const Value& a, const Value& b) {
    switch (a.kind()) {
        case kw_Null: return true;
        case kw_Boolean: return a.rawBoolean() == b.rawBoolean();
        case kw_Integer: return a.rawInteger() == b.rawInteger();
        case kw_Cardinal: return a.rawCardinal() == b.rawCardinal();
        case kw_LargeInt:
        case kw_OID:
        case kw_Currency: return a.rawLargeInt() == b.rawLargeInt();
        case kw_Float:
        case kw_DateTime: return floatBits(a.rawFloat()) == floatBits(b.rawFloat());
        case kw_Text:
        case kw_String:
        case kw_WideString:
        case kw_Variable: return *a.textPtr() == *b.textPtr();
        case kw_ByteArray:
        case kw_ByteStream: return *a.bytesPtr() == *b.bytesPtr();
        case kw_Exception: {
            const ExceptionObject* x = a.asException();
            const ExceptionObject* y = b.asException();
            // The data goes through a nested codeEquals call with its own work list, as the writer
            // does with toCode.
            return x->code == y->code && x->message == y->message && x->data.codeEquals(y->data);
        }
        default: return false;
    }
}
}  // namespace

// Compares pairs taken from a work list and stops at the first difference. Children are queued
// rather than compared on the spot, so the order in which they are checked differs from the order
// in toCode, without effect on the result.
bool Value::codeEquals(const Value& other) const {
    std::vector<std::pair<const Value*, const Value*>> work;
    work.emplace_back(this, &other);
    while (!work.empty()) {
        auto [a, b] = work.back();
        work.pop_back();
        if (a->kind() != b->kind()) return false;
        // Values sharing one object are equal without looking inside, which spares walking shared
        // subtrees.
        if (a->sameObject(*b)) continue;
        switch (a->kind()) {
            case kw_Function:
                if (a->asFunction()->GetFunctionName() != b->asFunction()->GetFunctionName()) return false;
                [[fallthrough]];
            case kw_Record: {
                const auto& fa = a->asRecord()->fields();
                const auto& fb = b->asRecord()->fields();
                // The sizes must match before the loop, which uses one index for both lists.
                if (fa.size() != fb.size()) return false;
                for (size_t i = 0; i < fa.size(); ++i) {
                    // Names are compared by position and exactly, so the same fields in another
                    // order, or in another letter case, make two records unequal. The code text
                    // differs in these cases as well.
                    if (fa[i].name != fb[i].name) return false;
                    work.emplace_back(&fa[i].value, &fb[i].value);
                }
                break;
            }
            case kw_Array: {
                const auto& ia = a->asArray()->items();
                const auto& ib = b->asArray()->items();
                if (ia.size() != ib.size()) return false;
                for (size_t i = 0; i < ia.size(); ++i) work.emplace_back(&ia[i], &ib[i]);
                break;
            }
            case kw_DataSet: {
                const TKwDataSet* da = a->asDataSet();
                const TKwDataSet* db = b->asDataSet();
                const auto& xa = da->fieldDefs();
                const auto& xb = db->fieldDefs();
                // Columns and row counts are settled before any cell is queued, so datasets of
                // different shape are rejected early.
                if (xa.size() != xb.size() || da->rows().size() != db->rows().size()) return false;
                for (size_t i = 0; i < xa.size(); ++i)
                    if (xa[i].name != xb[i].name || xa[i].type != xb[i].type || xa[i].size != xb[i].size ||
                        xa[i].required != xb[i].required)
                        return false;
                for (size_t r = 0; r < da->rows().size(); ++r) {
                    const auto& ra = da->rows()[r];
                    const auto& rb = db->rows()[r];
                    // An absent row differs from a present one even when neither has cells,
                    // matching "-" against "+0()" in the code text.
                    if (ra.present != rb.present || ra.cells.size() != rb.cells.size()) return false;
                    for (size_t c = 0; c < ra.cells.size(); ++c) work.emplace_back(&ra.cells[c], &rb.cells[c]);
                }
                break;
            }
            default:
                if (!simpleEquals(*a, *b)) return false;
        }
    }
    return true;
}

}  // namespace kw::values
