// RunCMD, GetMachineInfo, GetPort, Log, Sleep, Error and Exit.
#include <chrono>
#include <thread>

#include "kw/functions/common/common_functions.hpp"
#include "kw/functions/support/results.hpp"
#include "kw/host/event_log.hpp"
#include "kw/host/server_state.hpp"
#include "kw/values/error.hpp"
#include "machine_info.hpp"
#include "run_command.hpp"

namespace kw::functions {
namespace {

constexpr char16_t kScriptGroup[] = u"Script";
constexpr char16_t kEmptySuccess[] = u"{\"result\":\"success\",\"msg\":\"\"}";

bool runCmdCheck(const Call& call) { return call.count() == 1 && call.is(0, kText); }

// RunCMD(command): with safe mode on nothing happens at all (no check either).
void runCmd(Call& call) {
    if (kw::server::safeMode()) return;
    if (!runCmdCheck(call)) call.parameterError();
    call.setText(runShellCommand(call.text(0), call.run()));
}

void getMachineInfo(Call& call) { call.setText(machineInfoJson(readMachineFacts())); }

void getPort(Call& call) { call.setText(kw::server::serverState()->config.srvPort); }

// The group becomes part of a log file's name: only letters, digits, "_", "-"
// and "." are taken, and no leading "."; anything else is written to "Script".
bool safeGroupName(std::u16string_view g) {
    if (g.empty() || g.front() == u'.') return false;
    for (char16_t c : g) {
        bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                  c == u'-' || c == u'.';
        if (!ok) return false;
    }
    return true;
}

std::u16string logGroup(const Call& call) {
    if (call.count() < 2) return kScriptGroup;
    std::u16string g = call.text(1);
    size_t b = 0, e = g.size();
    while (b < e && g[b] == u' ') ++b;
    while (e > b && g[e - 1] == u' ') --e;
    if (b == e) return kScriptGroup;
    return safeGroupName(g) ? g : std::u16string(kScriptGroup);
}

bool logCheck(const Call& call) {
    int64_t n = call.count();
    if (n == 1) return call.is(0, kText);
    return n >= 2 && call.is(0, kText) && call.is(1, kText);
}

void logFn(Call& call) {
    if (!kw::server::fileLogging()) return;
    kw::server::XLog(call.text(0), logGroup(call));
}

void sleepFn(Call& call) {
    // Waits on the run, so a cancelled run or its deadline ends the sleep early (the
    // engine then raises the matching error).
    int32_t ms = call.integer(0);
    if (ms > 0) call.run().sleepFor(ms);
}

void errorFn(Call& call) {
    std::u16string text = call.wholeText();
    kw::values::raise(u"ES:" + (text.empty() ? std::u16string(kEmptySuccess) : text));
}

void exitFn(Call& call) {
    std::u16string text = call.wholeText();
    kw::values::raise(u"ER:" + (text.empty() ? std::u16string(kEmptySuccess) : text));
}

constexpr FunctionSpec kTable[] = {
    {.name = u"RunCMD",
     .style = ArgStyle::WholeText,
     .message = u"ES:RunCMD:Parameter error! format:RunCMD(command,param[,param[...n]]) "
                u"params:Text[,Text[,Text[...n]]] example:runcmd('dir','/ad','c:\\');",
     .handler = runCmd},
    {.name = u"GetMachineInfo", .style = ArgStyle::WholeText, .handler = getMachineInfo},
    {.name = u"GetPort", .style = ArgStyle::WholeText, .handler = getPort},
    {.name = u"Log",
     .check = logCheck,
     .signature = u"log(content[,group])",
     .example = u"log('test','script')",
     .handler = logFn},
    {.name = u"Sleep",
     .arity = exactly(1),
     .checks = {kInteger},
     .signature = u"Sleep(integer)",
     .example = u"Sleep(1000)",
     .failure = FailureStyle::Wrapped,
     .handler = sleepFn},
    {.name = u"Error", .style = ArgStyle::WholeText, .handler = errorFn},
    {.name = u"Exit", .style = ArgStyle::WholeText, .handler = exitFn},
};

}  // namespace

std::span<const FunctionSpec> systemFunctions() { return kTable; }

}  // namespace kw::functions
