/*
 * Cuts a task file's text into the JSON header between the tags and the script behind them, and
 * fills a TaskDefinition from both.
 */
#include "kw/functions/tasks/task_file.hpp"

#include "kw/host/script_text.hpp"
#include "kw/values/json.hpp"
#include "kw/values/record.hpp"
#include "kw/values/value.hpp"

namespace kw::functions::tasks {

std::optional<TaskDefinition> parseTaskFile(std::u16string_view text) {
    constexpr std::u16string_view kOpen = u"<task>";
    constexpr std::u16string_view kClose = u"</task>";
    size_t open = text.find(kOpen);
    if (open == std::u16string_view::npos) return std::nullopt;
    size_t begin = open + kOpen.size();
    // Searched from behind the opening tag, so an earlier closing tag is ignored. With a
    // 10-character header at the start of the text, begin is 6, close is 16 and the script starts
    // at 23.
    size_t close = text.find(kClose, begin);
    if (close == std::u16string_view::npos) return std::nullopt;

    kw::values::Value header = kw::values::readJSON(text.substr(begin, close - begin), kw::values::JsonTop::Record);
    const kw::values::TKwRecord* record = header.GetRecord();
    TaskDefinition def;
    if (record) {
        // A missing or null field keeps the struct's default: mode 0 or an empty text.
        if (const auto* v = record->Find(std::u16string_view(u"Mode")); v && !v->isNull()) def.mode = v->GetInteger();
        if (const auto* v = record->Find(std::u16string_view(u"Time")); v && !v->isNull()) def.time = v->GetText();
        if (const auto* v = record->Find(std::u16string_view(u"Title")); v && !v->isNull()) def.title = v->GetText();
    }
    // When the closing tag ends the text, the offset equals the size, which substr accepts, and
    // the script is empty.
    def.script = std::u16string(text.substr(close + kClose.size()));
    return def;
}

std::u16string readTaskFile(const std::filesystem::path& file) { return kw::server::readScriptFile(file); }

}  // namespace kw::functions::tasks
