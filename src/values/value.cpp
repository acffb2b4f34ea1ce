// Value: construction, the conversion table (reads), and copy-on-write access.
#include "kw/values/value.hpp"

#include <cmath>
#include <cstring>

#include "kw/values/array.hpp"
#include "kw/values/dataset.hpp"
#include "kw/values/datetime.hpp"
#include "kw/values/error.hpp"
#include "kw/values/function_info.hpp"
#include "kw/values/record.hpp"
#include "kw/values/utf.hpp"

namespace kw::values {

namespace {
// Windows-1252 bytes 0x80-0x9F and the characters they stand for.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Characters up to 0xFF keep their value as the byte. Above that the table decides: U+20AC is at
// index 0 and becomes 0x80, and a character not listed becomes '?'. The zero entries cannot match,
// because c is above 0xFF by then.
char toCp1252(char16_t c) {
    if (c <= 0xFF) return char(c);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c) return char(0x80 + i);
    return '?';
}

std::u16string bytesToText(const Bytes& b) {
    std::u16string r(b.size(), u'\0');
    // The cast to unsigned char prevents sign extension: where char is signed, byte 0xE9 would
    // otherwise become U+FFE9 instead of U+00E9.
    for (size_t i = 0; i < b.size(); ++i) r[i] = char16_t(static_cast<unsigned char>(b[i]));
    return r;
}
}  // namespace

// ---- heap payloads -----------------------------------------------------------

TextObject::TextObject(Kind kind, std::u16string_view text) noexcept
    : Object(kind), length_(uint32_t(text.size())), inline_(true) {
    // The characters sit in the same block, at kInlineOffset from the start of the object. If the
    // base class grew, the fields could run into them, so the build stops here.
    static_assert(sizeof(Object) == 16, "length_ and inline_ end before kInlineOffset");
    // Writes past the declared fields, so the object must be built in a block of
    // inlineBlockSize(text.size()) bytes, as makeInline does.
    std::memcpy(reinterpret_cast<char*>(this) + kInlineOffset, text.data(), text.size() * sizeof(char16_t));
}

TextObject::TextObject(Kind kind, std::string_view latin1) noexcept
    : Object(kind), length_(uint32_t(latin1.size())), inline_(true) {
    auto* o = reinterpret_cast<char16_t*>(reinterpret_cast<char*>(this) + kInlineOffset);
    // Widens each byte to the code unit of the same value, so plain Latin-1 input needs no
    // separate conversion first.
    for (size_t k = 0; k < latin1.size(); ++k) o[k] = char16_t(static_cast<unsigned char>(latin1[k]));
}

Ref<TextObject> TextObject::makeInline(Kind kind, std::string_view latin1) {
    // length_ has 32 bits, so a longer text cannot use the inline form and goes into an owned
    // string instead.
    if (latin1.size() > UINT32_MAX) {
        std::u16string wide(latin1.size(), u'\0');
        for (size_t k = 0; k < latin1.size(); ++k) wide[k] = char16_t(static_cast<unsigned char>(latin1[k]));
        return makeRef<TextObject>(kind, std::move(wide));
    }
    // Header and characters share one allocation. The block must be sized before construction,
    // because the constructor fills the character area.
    return Ref<TextObject>::adoptNew(::new (allocateBlock(inlineBlockSize(latin1.size()))) TextObject(kind, latin1));
}

Ref<TextObject> TextObject::makeInline(Kind kind, std::u16string_view text) {
    // Same limit as in the Latin-1 overload: a text too long for length_ takes the owned form.
    if (text.size() > UINT32_MAX) return makeRef<TextObject>(kind, std::u16string(text));
    return Ref<TextObject>::adoptNew(::new (allocateBlock(inlineBlockSize(text.size()))) TextObject(kind, text));
}

// A copy is made to be changed: the owned form.
Ref<Object> TextObject::clone() const { return makeRef<TextObject>(kind(), std::u16string(view())); }
Ref<Object> BytesObject::clone() const { return makeRef<BytesObject>(bytes); }
// The read position is copied with the bytes, so the clone continues from the same place and then
// moves independently.
Ref<Object> StreamObject::clone() const { return makeRef<StreamObject>(bytes, position); }
Ref<Object> ExceptionObject::clone() const { return makeRef<ExceptionObject>(code, message, data); }

std::u16string ExceptionObject::textForm() const {
    // Code 0 shows the message alone. Otherwise the code goes in front: 5 with "bad" gives
    // "#5:bad".
    if (code == 0) return message;
    return u"#" + intToText(code) + u":" + message;
}

void ExceptionObject::detachChildren(std::vector<const Object*>& dead) noexcept {
    // Takes the object out of data and passes it to dropChild with the list, so that child is
    // dealt with there and not through data.
    dropChild(data.detachObject(), dead);
}

const Value& nullValue() noexcept {
    // Built on the first call and kept until the program ends, so callers can hold the reference.
    // C++ makes this initialisation thread-safe.
    static const Value kNull;
    return kNull;
}

// ---- construction ------------------------------------------------------------

Value Value::Currency(KwCurrency x) noexcept {
    Value v;
    // The amount is kept as an integer in ten-thousandths, the scale GetCurrency uses: 1.5 is
    // stored as 15000. Setting kind_ afterwards makes the union be read as currency.
    v.u_.i64 = x.scaled;
    v.kind_ = kw_Currency;
    return v;
}

// Moves the string into an owned payload, which can later be appended to in place.
Value Value::Text(std::u16string s) { return fromObject(makeRef<TextObject>(kw_Text, std::move(s))); }
// Stores the characters inline with the object. That saves a separate string buffer, but the first
// change through mutText or appendToText has to move them to the owned form.
Value Value::TextCopy(std::u16string_view s) { return fromObject(TextObject::makeInline(kw_Text, s)); }
Value Value::String(std::u16string s) { return fromObject(makeRef<TextObject>(kw_String, std::move(s))); }
Value Value::WideString(std::u16string s) { return fromObject(makeRef<TextObject>(kw_WideString, std::move(s))); }
Value Value::VarName(std::u16string s) { return fromObject(makeRef<TextObject>(kw_Variable, std::move(s))); }
Value Value::ByteArray(Bytes b) { return fromObject(makeRef<BytesObject>(std::move(b))); }
Value Value::ByteStream(Bytes b, size_t position) { return fromObject(makeRef<StreamObject>(std::move(b), position)); }
// The message and data are moved into the payload. GetErrorCode, GetErrorMessage and GetErrorData
// read the three parts back.
Value Value::Exception(int32_t code, std::u16string message, Value data) {
    return fromObject(makeRef<ExceptionObject>(code, std::move(message), std::move(data)));
}
Value Value::NewRecord() { return fromObject(TKwRecord::create()); }
Value Value::NewArray() { return fromObject(TKwArray::create()); }
Value Value::NewDataSet() { return fromObject(TKwDataSet::create()); }
Value Value::NewFunction(std::u16string name) { return fromObject(TKwFunctionInfo::create(std::move(name))); }

// Tests identity, not equality: two texts with the same characters in different objects are not
// the same. Values without an object compare by raw bits, so a Float 0.0 differs from -0.0.
bool Value::sameObject(const Value& o) const noexcept {
    if (kind_ != o.kind_) return false;
    if (kind_ == kw_Null) return true;
    return hasObject() ? u_.obj == o.u_.obj : u_.i64 == o.u_.i64;
}

// ---- reads -------------------------------------------------------------------

void Value::cannotConvert(std::string_view target) const {
    // The conversion functions have no return after calling this, so it must not come back:
    // raiseUtf8 has to throw. The message names the source kind and the target, ending in a full
    // stop.
    std::string msg = "Can not convert ";
    msg += className();
    msg += " to ";
    msg += target;
    msg += '.';
    raiseUtf8(msg);
}

// Null reads as false and numbers as "not zero". Text, even when empty, is left to textToBoolean.
// Kinds without a case, such as arrays and variable names, raise an error.
bool Value::GetBoolean() const {
    switch (kind_) {
        case kw_Null: return false;
        case kw_Boolean: return u_.b;
        case kw_Integer: return u_.i32 != 0;
        case kw_Cardinal: return u_.u32 != 0;
        // Currency can share the integer test because scaling does not change whether a value is
        // zero: 0.0001 is stored as 1 and reads as true.
        case kw_LargeInt:
        case kw_OID:
        case kw_Currency: return u_.i64 != 0;
        case kw_Float:
        case kw_DateTime: return u_.d != 0;
        case kw_Text:
        case kw_String:
        case kw_WideString: return textToBoolean(static_cast<const TextObject*>(u_.obj)->view());
        default: cannotConvert("Boolean");
    }
}

// The widest integer read, on which GetInteger and GetCardinal build. A case added here therefore
// reaches both of them.
int64_t Value::GetLargeInt() const {
    switch (kind_) {
        case kw_Null: return 0;
        case kw_Boolean: return u_.b ? 1 : 0;
        case kw_Integer: return u_.i32;
        case kw_Cardinal: return u_.u32;
        case kw_LargeInt:
        case kw_OID: return u_.i64;
        case kw_Float: return roundHalfEven(u_.d);
        case kw_Currency: return currencyToInt(KwCurrency{u_.i64});
        case kw_DateTime: {
            // A date drops its fraction towards zero, while a Float goes through roundHalfEven:
            // the date value 45000.75 reads as 45000.
            double t = std::trunc(u_.d);
            if (!(t > -9.3e18 && t < 9.3e18)) return roundHalfEven(t);  // raises for NaN/out of range
            return int64_t(t);
        }
        case kw_Text:
        case kw_String:
        case kw_WideString: {
            const auto& t = static_cast<const TextObject*>(u_.obj)->view();
            // Empty text counts as zero here and in the other numeric reads, so the parser does
            // not see it.
            return t.empty() ? 0 : textToLargeInt(t);
        }
        default: cannotConvert("Integer");
    }
}

int32_t Value::GetInteger() const {
    // Text is handled first so that textToInteger parses it, rather than GetLargeInt parsing 64
    // bits that are then cut down.
    if (isTextKind(kind_)) {
        const auto& t = static_cast<const TextObject*>(u_.obj)->view();
        return t.empty() ? 0 : textToInteger(t);
    }
    if (kind_ == kw_Integer) return u_.i32;
    // Keeps the low 32 bits and raises nothing when the value is too large: 4294967297 reads as 1.
    // Null and Boolean also arrive here by way of GetLargeInt.
    return int32_t(uint32_t(uint64_t(GetLargeInt())));
}

uint32_t Value::GetCardinal() const {
    if (kind_ == kw_Cardinal) return u_.u32;
    // Wraps modulo 2^32, so an Integer of -1 reads as 4294967295.
    return uint32_t(uint64_t(GetLargeInt()));
}

double Value::GetFloat() const {
    switch (kind_) {
        case kw_Null: return 0;
        case kw_Boolean: return u_.b ? 1.0 : 0.0;
        case kw_Integer: return u_.i32;
        case kw_Cardinal: return u_.u32;
        case kw_LargeInt:
        // A double holds integers exactly up to 2^53; beyond that the result is rounded.
        // 9007199254740993 reads as 9007199254740992.
        case kw_OID: return double(u_.i64);
        case kw_Float:
        case kw_DateTime: return u_.d;
        case kw_Currency: return currencyToFloat(KwCurrency{u_.i64});
        case kw_Text:
        case kw_String:
        case kw_WideString: {
            const auto& t = static_cast<const TextObject*>(u_.obj)->view();
            return t.empty() ? 0 : textToFloat(t);
        }
        default: cannotConvert("Float");
    }
}

KwCurrency Value::GetCurrency() const {
    // Scales a whole number to ten-thousandths, so 3 becomes 30000. The checked multiplication
    // raises an error above 922337203685477 instead of wrapping. Cardinal and Integer inputs
    // cannot reach that limit.
    auto fromInt = [](int64_t x) {
        int64_t r;
        if (__builtin_mul_overflow(x, int64_t(10000), &r)) raiseUtf8("EOverflow", "Arithmetic overflow");
        return KwCurrency{r};
    };
    switch (kind_) {
        case kw_Null: return KwCurrency{0};
        case kw_Boolean: return KwCurrency{u_.b ? 10000 : 0};
        case kw_Integer: return fromInt(u_.i32);
        case kw_Cardinal: return fromInt(u_.u32);
        case kw_LargeInt:
        case kw_OID: return fromInt(u_.i64);
        case kw_Float:
        case kw_DateTime: return floatToCurrency(u_.d);
        // Already scaled, so it is returned as it is; passing it through fromInt would scale it
        // twice.
        case kw_Currency: return KwCurrency{u_.i64};
        case kw_Text:
        case kw_String:
        case kw_WideString: {
            const auto& t = static_cast<const TextObject*>(u_.obj)->view();
            return t.empty() ? KwCurrency{0} : textToCurrency(t);
        }
        default: cannotConvert("Currency");
    }
}

// Numbers are taken unchanged as the date's double value. Boolean has no case here, unlike in
// GetFloat, and raises an error.
double Value::GetDateTime() const {
    switch (kind_) {
        case kw_Null: return 0;
        case kw_Integer: return u_.i32;
        case kw_Cardinal: return u_.u32;
        case kw_LargeInt:
        case kw_OID: return double(u_.i64);
        case kw_Float:
        case kw_DateTime: return u_.d;
        case kw_Currency: return currencyToFloat(KwCurrency{u_.i64});
        case kw_Text:
        case kw_String:
        case kw_WideString: {
            const auto& t = static_cast<const TextObject*>(u_.obj)->view();
            return t.empty() ? 0 : Str2DateTime(t);
        }
        default: cannotConvert("TDateTime");
    }
}

// Appends to the caller's string, so a text can be built from many values in one buffer. Null adds
// nothing, and existing content is kept.
void Value::appendText(std::u16string& out) const {
    switch (kind_) {
        case kw_Null: return;
        case kw_Boolean: out += u_.b ? u'T' : u'F'; return;
        case kw_Integer: appendIntText(out, u_.i32); return;
        case kw_Cardinal: appendUintText(out, u_.u32); return;
        case kw_LargeInt:
        case kw_OID: appendIntText(out, u_.i64); return;
        case kw_Float: appendFloatText(out, u_.d); return;
        case kw_Currency: out += currencyToText(KwCurrency{u_.i64}); return;
        case kw_DateTime: out += DateTime2Str(u_.d); return;
        case kw_Text:
        case kw_String:
        case kw_WideString:
        case kw_Variable: out += static_cast<const TextObject*>(u_.obj)->view(); return;
        // Bytes become characters one for one, without UTF-8 decoding, so the text has as many
        // units as there are bytes.
        case kw_ByteArray: out += bytesToText(static_cast<const BytesObject*>(u_.obj)->bytes); return;
        case kw_ByteStream: out += bytesToText(static_cast<const StreamObject*>(u_.obj)->bytes); return;
        case kw_Exception: out += static_cast<const ExceptionObject*>(u_.obj)->textForm(); return;
        // A function is read through its record base here, as in asRecord, so both kinds share one
        // text form.
        case kw_Record:
        case kw_Function: static_cast<const TKwRecord*>(u_.obj)->appendTextForm(out); return;
        case kw_Array: static_cast<const TKwArray*>(u_.obj)->appendTextForm(out); return;
        case kw_DataSet: static_cast<const TKwDataSet*>(u_.obj)->appendTextForm(out); return;
        default: cannotConvert("Text");
    }
}

std::u16string Value::GetText() const {
    // These kinds already hold their text, so the result is built directly at its final size.
    if (kind_ == kw_Text || kind_ == kw_String || kind_ == kw_WideString || kind_ == kw_Variable)
        return std::u16string(static_cast<const TextObject*>(u_.obj)->view());
    std::u16string out;
    appendText(out);
    return out;
}

// The kind decides the encoding: String gives one Windows-1252 byte per code unit, the other text
// kinds UTF-8. "é" is the byte E9 from a String but C3 A9 from a Text. Numbers, dates and
// containers raise an error.
Bytes Value::GetByteArray() const {
    switch (kind_) {
        case kw_Null: return {};
        case kw_String: {
            const auto& t = static_cast<const TextObject*>(u_.obj)->view();
            Bytes b(t.size(), '\0');
            for (size_t i = 0; i < t.size(); ++i) b[i] = toCp1252(t[i]);
            return b;
        }
        case kw_Text:
        case kw_WideString:
        case kw_Variable: return utf16ToUtf8(static_cast<const TextObject*>(u_.obj)->view());
        case kw_Exception: return utf16ToUtf8(static_cast<const ExceptionObject*>(u_.obj)->textForm());
        case kw_Boolean: return Bytes(1, u_.b ? '\1' : '\0');
        case kw_ByteArray: return static_cast<const BytesObject*>(u_.obj)->bytes;
        // Returns the whole content; the stream's position plays no part.
        case kw_ByteStream: return static_cast<const StreamObject*>(u_.obj)->bytes;
        default: cannotConvert("KwByteArray");
    }
}

std::u16string Value::GetVarName() const {
    if (kind_ == kw_Null) return {};
    // Text kinds are refused too, so a plain string is not mistaken for a variable name.
    if (kind_ != kw_Variable) cannotConvert("TKwVariableName");
    return std::u16string(static_cast<const TextObject*>(u_.obj)->view());
}

int32_t Value::GetErrorCode() const {
    // Zero can mean Null or an exception whose code is 0. Use asException to tell them apart.
    if (kind_ == kw_Null) return 0;
    if (kind_ != kw_Exception) cannotConvert("TKwExceptionValue");
    return static_cast<const ExceptionObject*>(u_.obj)->code;
}

std::u16string Value::GetErrorMessage() const {
    if (kind_ == kw_Null) return {};
    if (kind_ != kw_Exception) cannotConvert("TKwExceptionValue");
    return static_cast<const ExceptionObject*>(u_.obj)->message;
}

Value Value::GetErrorData() const {
    // Gives a Null value when there is no exception. An exception without data can look the same
    // to the caller.
    if (kind_ == kw_Null) return {};
    if (kind_ != kw_Exception) cannotConvert("TKwExceptionValue");
    return static_cast<const ExceptionObject*>(u_.obj)->data;
}

// ---- direct access -------------------------------------------------------------

Object* Value::unshare() {
    // The copy-on-write step behind the mut functions. The value must hold an object. After this
    // the value has an object of its own, so a change does not show in other values.
    if (u_.obj->shared()) {
        // Cloning comes before the release: if it throws, the value still holds its old object and
        // reference. detach then hands the clone's reference to u_.
        Ref<Object> copy = u_.obj->clone();
        u_.obj->release();
        u_.obj = copy.detach();
    }
    return u_.obj;
}

std::u16string* Value::mutText() {
    if (!(kind_ == kw_Text || kind_ == kw_String || kind_ == kw_WideString || kind_ == kw_Variable)) return nullptr;
    auto* t = static_cast<TextObject*>(unshare());
    // A clone made by unshare is already in the owned form. Only an unshared inline text gets past
    // this line.
    if (std::u16string* s = t->owned()) return s;
    Value owned = fromObject(makeRef<TextObject>(kind_, std::u16string(t->view())));
    // After the swap the local holds the inline object and drops its reference on return. The
    // result points into the new payload.
    swap(owned);
    return static_cast<TextObject*>(u_.obj)->owned();
}

void Value::appendToText(std::u16string_view s) {
    // Null turns into a Text holding s, so a caller can start from an empty value.
    if (kind_ == kw_Null) {
        *this = Text(std::u16string(s));
        return;
    }
    if (!isTextKind(kind_)) cannotConvert("Text");
    auto* object = static_cast<TextObject*>(u_.obj);
    std::u16string* owned = object->owned();
    // Does not call unshare, because cloning first would copy the old text and then probably copy
    // it again to grow.
    if (!owned || object->shared()) [[unlikely]] {
        // One copy, of the joined size, in the owned form, instead of a clone that
        // grows at once.
        const std::u16string_view text = object->view();
        std::u16string joined;
        // The joined size is checked before memory is reserved, so a refusal leaves the value
        // unchanged.
        checkMemory(textBytes(text.size() + s.size()));
        joined.reserve(text.size() + s.size());
        // Both parts are copied before *this is reassigned, so s may be a view of this value's own
        // text.
        joined.append(text).append(s);
        *this = fromObject(makeRef<TextObject>(kind_, std::move(joined)));
        return;
    }
    appendCharged(*owned, s);
}

// Gives the bytes without copying them, for arrays and streams alike, or null for other kinds. The
// pointer belongs to the payload, so do not keep it past a change to the value.
const Bytes* Value::bytesPtr() const noexcept {
    if (kind_ == kw_ByteArray) return &static_cast<const BytesObject*>(u_.obj)->bytes;
    if (kind_ == kw_ByteStream) return &static_cast<const StreamObject*>(u_.obj)->bytes;
    return nullptr;
}

const StreamObject* Value::asStream() const noexcept {
    return kind_ == kw_ByteStream ? static_cast<const StreamObject*>(u_.obj) : nullptr;
}
// The kind is tested before unshare, which would otherwise read the union as an object pointer.
// The other mut functions follow the same order.
StreamObject* Value::mutStream() { return kind_ == kw_ByteStream ? static_cast<StreamObject*>(unshare()) : nullptr; }
const ExceptionObject* Value::asException() const noexcept {
    return kind_ == kw_Exception ? static_cast<const ExceptionObject*>(u_.obj) : nullptr;
}

// Accepts functions as well, since TKwFunctionInfo is used as a kind of TKwRecord. Callers that
// need a plain record must check the kind themselves.
const TKwRecord* Value::asRecord() const noexcept {
    return kind_ == kw_Record || kind_ == kw_Function ? static_cast<const TKwRecord*>(u_.obj) : nullptr;
}
// For a function the clone is virtual, so unsharing it through this record pointer still goes
// through the object's own clone.
TKwRecord* Value::mutRecord() {
    return kind_ == kw_Record || kind_ == kw_Function ? static_cast<TKwRecord*>(unshare()) : nullptr;
}
const TKwArray* Value::asArray() const noexcept {
    return kind_ == kw_Array ? static_cast<const TKwArray*>(u_.obj) : nullptr;
}
TKwArray* Value::mutArray() { return kind_ == kw_Array ? static_cast<TKwArray*>(unshare()) : nullptr; }
const TKwDataSet* Value::asDataSet() const noexcept {
    return kind_ == kw_DataSet ? static_cast<const TKwDataSet*>(u_.obj) : nullptr;
}
TKwDataSet* Value::mutDataSet() { return kind_ == kw_DataSet ? static_cast<TKwDataSet*>(unshare()) : nullptr; }
const TKwFunctionInfo* Value::asFunction() const noexcept {
    return kind_ == kw_Function ? static_cast<const TKwFunctionInfo*>(u_.obj) : nullptr;
}
TKwFunctionInfo* Value::mutFunction() {
    return kind_ == kw_Function ? static_cast<TKwFunctionInfo*>(unshare()) : nullptr;
}

// Null gives a null pointer, which callers must test for, while another kind raises an error.
// asRecord instead returns null in both cases.
const TKwRecord* Value::GetRecord() const {
    if (kind_ == kw_Null) return nullptr;
    if (const TKwRecord* r = asRecord()) return r;
    cannotConvert("TKwRecord");
}
const TKwArray* Value::GetArray() const {
    if (kind_ == kw_Null) return nullptr;
    if (const TKwArray* a = asArray()) return a;
    cannotConvert("TKwArray");
}
const TKwDataSet* Value::GetDataSet() const {
    // A null result here means the value is Null, not that it has the wrong kind; the same holds
    // for GetArray.
    if (kind_ == kw_Null) return nullptr;
    if (const TKwDataSet* d = asDataSet()) return d;
    cannotConvert("TKwDataSet");
}

// Starts from an empty string and lets appendJSON do the work. Code that already has a buffer can
// call appendJSON directly.
std::string Value::toJSON() const {
    std::string out;
    appendJSON(out);
    return out;
}

}  // namespace kw::values
