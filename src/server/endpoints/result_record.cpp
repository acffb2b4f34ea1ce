/*
 * Field changes all go through setResultField, which needs r to be a record; setResultText just
 * wraps the text first. The envelope is built in UTF-16, narrowed to the ANSI code page and
 * widened again, and becomes UTF-8 last, whatever that code page is.
 */
#include "kw/server/endpoints/result_record.hpp"

#include "kw/host/ansi_codepage.hpp"
#include "kw/values/json.hpp"
#include "kw/values/record.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {

using kw::values::FieldKey;
using kw::values::Value;

Value newResultRecord() {
    Value r = Value::NewRecord();
    setResultText(r, u"result", u"error");
    setResultText(r, u"msg", u"parameter error");
    return r;
}

void setResultField(Value& r, std::u16string_view name, Value v) { r.mutRecord()->Put(FieldKey(name), std::move(v)); }

void setResultText(Value& r, std::u16string_view name, std::u16string_view text) {
    setResultField(r, name, Value::String(std::u16string(text)));
}

std::string resultEnvelope(const Value& r) {
    std::u16string json;
    kw::values::writeJSON(r, json, kw::values::JsonEscapes::Envelope);
    return kw::values::utf16ToUtf8(fromAnsi(toAnsi(json)));
}

}  // namespace kw::server
