// A task file: a JSON header between "<task>" and "</task>" that says when to run,
// then the script.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kw::functions::tasks {

struct TaskDefinition {
    int32_t mode = 0;       // schedule kind (task_schedule.hpp)
    std::u16string time;    // schedule value
    std::u16string title;   // display name
    std::u16string script;  // everything after the first "</task>"
};

// The definition in a task file's text (byte-order mark already skipped), or none
// when it has no header. A header that is not a JSON object raises the JSON
// reader's error.
std::optional<TaskDefinition> parseTaskFile(std::u16string_view text);

// Why the task's schedule can never run (a mode-0 Time that is not a whole number
// of seconds; a Time of another mode that is not its mode's digits), or nothing.
std::optional<std::u16string> scheduleProblem(const TaskDefinition& task);

// The text of a task file (UTF-8, a leading byte-order mark skipped). Throws when it
// cannot be read.
std::u16string readTaskFile(const std::filesystem::path& file);

}  // namespace kw::functions::tasks
