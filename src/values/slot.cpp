// The replacement rule shared by every container slot.
#include "kw/values/slot.hpp"

#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"
#include "kw/values/variant.hpp"

namespace kw::values {

namespace {
// Names the place by what the context offers: the field name, the array index, or neither for a
// plain holder.
[[noreturn]] void refuse(const Value& slot, const SlotContext& ctx) {
    std::u16string cls = utf8ToUtf16(slot.className());
    std::u16string msg = u"Value of type " + cls + u" allready assigned";
    switch (ctx.owner) {
        case SlotContext::Holder: msg += u".\r\nSet to NULL before assigning a different object."; break;
        case SlotContext::RecordField:
            msg += u" to \"" + std::u16string(ctx.name) + u"\".\r\nSet [" + std::u16string(ctx.name) +
                   u"] to NULL before assigning a different object.";
            break;
        case SlotContext::ArrayElement: {
            std::u16string idx = intToText(ctx.index);
            msg += u" at index " + idx + u".\r\nSet [" + idx + u"] to NULL before assigning a different object.";
            break;
        }
    }
    raise(std::move(msg));
}
}  // namespace

// Gives the answer of assignSlot without assigning: a slot holding a container takes only null or
// that same object, any other slot takes everything.
bool slotAccepts(const Value& slot, const Value& v) noexcept {
    return !slot.isStructured() || v.isNull() || slot.sameObject(v);
}

void assignSlot(Value& slot, Value v, const SlotContext& ctx) {
    // Null may clear a container, so putting a different object there takes two steps: null first,
    // then the new value.
    if (slot.isStructured() && !v.isNull()) {
        if (slot.sameObject(v)) return;
        refuse(slot, ctx);
    }
    slot = std::move(v);
}

void assignSlotVariant(Value& slot, const KwVariant& var) {
    // Stricter than assignSlot: a slot holding a container refuses every variant here, null
    // included.
    if (slot.isStructured()) raiseUtf8("Value already assigned. Set to NULL before assigning another value.");
    Value v = Value::FromVariant(var);
    // A text slot takes string variants in place and keeps its kind.
    if (slot.isText() && v.isText() && slot.kind() != v.kind()) {
        std::u16string text = v.GetText();
        switch (slot.kind()) {
            case kw_String: v = Value::String(std::move(text)); break;
            case kw_WideString: v = Value::WideString(std::move(text)); break;
            default: v = Value::Text(std::move(text)); break;
        }
    }
    // A variant that is not text replaces the value together with its kind, even in a text slot.
    slot = std::move(v);
}

}  // namespace kw::values
