// Text forms of records, arrays and datasets, written with an explicit stack so
// that a deeply nested value cannot exhaust the call stack.
//   record   (name=text; name=text)      empty fields left out; "()" when none
//   array    text text ...               concatenated, empty slots contribute nothing
//   dataset  (row 1)\r\n(row 2)...       each row like a record over its cells
#include "container_text.hpp"

#include "kw/values/array.hpp"
#include "kw/values/dataset.hpp"
#include "kw/values/record.hpp"

namespace kw::values {

namespace {
struct Frame {
    const Object* obj;
    size_t i = 0;
    size_t j = size_t(-1);  // datasets: cell index in the open row
    bool first = true;      // no "; " before the next item
};

void open(const Object& o, std::u16string& out, std::vector<Frame>& stack) {
    if (o.kind() == kw_Record || o.kind() == kw_Function) out += u'(';
    stack.push_back(Frame{&o});
}

// Writes v; containers are opened for the loop.
void item(const Value& v, std::u16string& out, std::vector<Frame>& stack) {
    if (v.isStructured()) open(*v.object(), out, stack);
    else v.appendText(out);
}
}  // namespace

void appendContainerText(const Object& root, std::u16string& out) {
    std::vector<Frame> stack;
    open(root, out, stack);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Object* o = f.obj;
        switch (o->kind()) {
            case kw_Record:
            case kw_Function: {
                const auto& fields = static_cast<const TKwRecord*>(o)->fields();
                while (f.i < fields.size() && fields[f.i].value.isNull()) ++f.i;
                if (f.i == fields.size()) {
                    out += u')';
                    stack.pop_back();
                    continue;
                }
                if (!f.first) out += u"; ";
                f.first = false;
                const auto& field = fields[f.i++];
                out += field.name;
                out += u'=';
                item(field.value, out, stack);
                continue;
            }
            case kw_Array: {
                const auto& items = static_cast<const TKwArray*>(o)->items();
                if (f.i == items.size()) {
                    stack.pop_back();
                    continue;
                }
                item(items[f.i++], out, stack);
                continue;
            }
            case kw_DataSet: {
                const TKwDataSet* d = static_cast<const TKwDataSet*>(o);
                const auto& rows = d->rows();
                if (f.j == size_t(-1)) {
                    if (f.i == rows.size()) {
                        stack.pop_back();
                        continue;
                    }
                    if (f.i != 0) out += u"\r\n";
                    out += u'(';
                    f.j = 0;
                    f.first = true;
                    continue;
                }
                const auto& row = rows[f.i];
                const size_t n = row.present ? std::min(row.cells.size(), d->GetFieldCount()) : 0;
                while (f.j < n && row.cells[f.j].isNull()) ++f.j;
                if (f.j >= n) {
                    out += u')';
                    ++f.i;
                    f.j = size_t(-1);
                    continue;
                }
                if (!f.first) out += u"; ";
                f.first = false;
                out += d->fieldDefs()[f.j].name;
                out += u'=';
                item(row.cells[f.j++], out, stack);
                continue;
            }
            default: stack.pop_back(); continue;
        }
    }
}

}  // namespace kw::values
