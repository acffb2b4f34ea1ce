// One run of a task's script, and how its outcome is worded.
#pragma once

#include <string>
#include <string_view>

namespace kw::script {
class RunScope;
class TKwFunctionGroup;
}  // namespace kw::script

namespace kw::functions::tasks {

struct TaskOutcome {
    std::u16string text;  // what the run left, or the reworded error
    bool error = false;   // counts as an error of the task
};

// The outcome that is not logged: a script that ended with Exit and no text.
inline constexpr std::u16string_view kPlainSuccess = u"{\"result\":\"success\",\"msg\":\"\"}";

// Compiles and runs the script with the host limits and the function group, with
// no request, on `run`. Never throws: errors become the outcome.
//   "ES:" in the message:  {"result":"error","msg":"<after the first ES:>"}, an error
//   "ER:" in the message:  the text after the first "ER:", not an error
//   any other message:     {"result":"error","msg":"<reworked message>"}, an error
// The inserted texts are not escaped for JSON, as designed.
TaskOutcome runTaskScript(std::u16string_view script, kw::script::TKwFunctionGroup& group, kw::script::RunScope& run);

// Whether an outcome goes to the "Task" log.
bool outcomeIsLogged(std::u16string_view text);

}  // namespace kw::functions::tasks
