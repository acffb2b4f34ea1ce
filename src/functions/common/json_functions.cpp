// JsonCheck, JsonToRecord, RecordToJson, JsonRead and JsonSave.
#include <filesystem>

#include "file_io.hpp"
#include "kw/functions/common/common_functions.hpp"
#include "kw/functions/support/results.hpp"
#include "kw/host/codecs.hpp"
#include "kw/values/error.hpp"
#include "kw/values/json.hpp"
#include "kw/values/record.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions {
namespace {

namespace fs = std::filesystem;
using kw::values::TKwRecord;

// Wraps a parsed record for jsonToRecord and jsonRead alike. The Ref is taken by value and moved
// on, so a caller that moves its own in must not use it afterwards.
Value recordValue(kw::values::Ref<TKwRecord> rec) { return Value::fromObject(std::move(rec)); }

void jsonCheck(Call& call) {
    // The record is dropped: FromJSON throws on text it cannot parse, so the true below is reached
    // just when parsing succeeded.
    TKwRecord::FromJSON(call.text(0));
    call.setBoolean(true);
}

void jsonToRecord(Call& call) { call.set(recordValue(TKwRecord::FromJSON(call.text(0)))); }

void recordToJson(Call& call) {
    const TKwRecord* rec = call.record(0);
    std::u16string json;
    // A null record is written as an empty object, so the result is still valid JSON.
    if (rec) kw::values::writeJSON(static_cast<const kw::values::Object&>(*rec), json);
    else json = u"{}";
    call.setText(std::move(json));
}

void jsonRead(Call& call) {
    std::u16string name = call.wholeText();
    std::u16string mapped = mapScriptPath(name);
    if (mapped.empty()) call.fail(u"Json file name is invalid!");
    fs::path path = diskPath(mapped);
    std::error_code ec;
    // The error_code overload returns false instead of throwing, so a missing file, a folder and a
    // path that cannot be examined all end in this message, which names the script's path and not
    // the disk path.
    if (!fs::is_regular_file(path, ec)) call.fail(u"File not found " + name);
    std::string bytes = readWholeFile(path);  // errors pass unprefixed
    kw::values::Ref<TKwRecord> rec;
    // The read stands outside this try, so open and read failures keep their own message and parse
    // errors alone become the format error.
    try {
        rec = TKwRecord::FromJSON(std::string_view(bytes));
    } catch (const kw::values::KwError&) {
        call.fail(u"Json format error!");
    }
    call.set(recordValue(std::move(rec)));
}

// Every occurrence of what in text replaced by with.
std::u16string replaceAll(std::u16string text, std::u16string_view what, std::u16string_view with) {
    // An empty search text would be found again at every position and the loop would never end.
    if (what.empty()) return text;
    size_t at = 0;
    while ((at = text.find(what, at)) != std::u16string::npos) {
        text.replace(at, what.size(), with);
        // Continues behind the inserted text, so a replacement that contains the search text is
        // not replaced again: "a" to "aa" turns "a" into "aa" and stops.
        at += with.size();
    }
    return text;
}

void jsonSave(Call& call) {
    std::u16string name = call.text(1);
    std::u16string mapped = mapScriptPath(name);
    if (mapped.empty()) call.fail(u"Invalid file name!");
    // The text is not parsed, so it is saved whether or not it is JSON. It passes through
    // UnicodeToAnsi first, and the file holds that result as UTF-8.
    std::string bytes = kw::values::utf16ToUtf8(kw::server::UnicodeToAnsi(call.text(0)));
    try {
        writeWholeFile(diskPath(mapped), bytes);
    } catch (const kw::values::KwError& e) {
        // The message names the script's file name, never the disk path.
        call.fail(replaceAll(e.message(), mapped, name));
    }
    call.setBoolean(true);
}

constexpr FunctionSpec kTable[] = {
    {.name = u"JsonCheck",
     .arity = exactly(1),
     .checks = {kText},
     .signature = u"jsoncheck(json)",
     .example = u"jsoncheck('{\"a\":\"b\"}')",
     .failure = FailureStyle::Absorbed,
     .handler = jsonCheck,
     .preset = presetFalse,
     .fallback = presetFalse},
    {.name = u"JsonToRecord",
     .arity = exactly(1),
     .checks = {kText},
     .signature = u"jsontorecord(json)",
     .example = u"jsontorecord('{\"name\": \"Vevudod\",\"sex\": \"male\"}')",
     .failure = FailureStyle::Wrapped,
     .handler = jsonToRecord},
    {.name = u"RecordToJson",
     .arity = exactly(1),
     .checks = {kRecord},
     .signature = u"recordtojson(record)",
     .example = u"recordtojson(jsontorecord('{\"name\": \"Vevudod\",\"sex\": \"male\"}'))",
     .handler = recordToJson},
    {.name = u"JsonRead",
     .arity = exactly(1),
     .checks = {kText},
     .signature = u"jsonread(filename)",
     .example = u"jsonread('/up/data.json')",
     .handler = jsonRead},
    {.name = u"JsonSave",
     .arity = exactly(2),
     .checks = {kText, kText},
     .signature = u"jsonsave(filename)",
     .example = u"jsonsave('{\"a\":\"b\"}','/up/data.json')",
     .handler = jsonSave,
     .preset = presetFalse},
};

}  // namespace

// The span points into kTable, which has static storage, so it stays valid while the program runs.
std::span<const FunctionSpec> jsonFunctions() { return kTable; }

}  // namespace kw::functions
