/*
 * Turns one script run into a text and an error flag: runTaskScript compiles and executes the
 * script, and whatever is thrown on the way is worded by outcomeOf, so the caller gets a
 * TaskOutcome either way.
 */
#include "functions/tasks/task_run.hpp"

#include "kw/host/event_log.hpp"
#include "kw/host/script_text.hpp"
#include "kw/script/engine.hpp"
#include "kw/script/run_scope.hpp"

namespace kw::functions::tasks {
namespace {

std::u16string errorEnvelope(std::u16string_view msg) {
    return u"{\"result\":\"error\",\"msg\":\"" + std::u16string(msg) + u"\"}";
}

// "ES:" is looked for before "ER:", so a message with both counts as an error whichever comes
// first. In "abc ES:no file" the mark is at 4, and the text from 7 on, "no file", is wrapped.
TaskOutcome outcomeOf(const std::u16string& message) {
    if (size_t at = message.find(u"ES:"); at != std::u16string::npos)
        return {errorEnvelope(std::u16string_view(message).substr(at + 3)), true};
    if (size_t at = message.find(u"ER:"); at != std::u16string::npos) return {message.substr(at + 3), false};
    return {errorEnvelope(kw::server::reworkErrorMessage(message, false)), true};
}

}  // namespace

TaskOutcome runTaskScript(std::u16string_view script, kw::script::TKwFunctionGroup& group, kw::script::RunScope& run) {
    try {
        kw::script::TKwScriptEngine engine;
        engine.FunctionGroup = &group;
        engine.UseHostLimits();
        auto compiled = engine.Compile(script);
        return {kw::server::trimBlanks(engine.ExecuteToText(nullptr, *compiled, &run)), false};
    } catch (const std::exception& e) {
        return outcomeOf(kw::server::errorText(e));
    } catch (...) {
        return outcomeOf(u"Unknown error");
    }
}

bool outcomeIsLogged(std::u16string_view text) { return !text.empty() && text != kPlainSuccess; }

}  // namespace kw::functions::tasks
