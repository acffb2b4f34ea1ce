// kwelbrix: the web application server. Parses the command line, runs a script
// file (--script) or starts the server module and runs the main loop until a
// stop signal; a pending restart replaces the process with a new instance.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "kw/functions/tasks/tasks_module.hpp"
#include "kw/host/ini_file.hpp"
#include "kw/host/paths.hpp"
#include "kw/host/server_config.hpp"
#include "kw/module_list/function_modules.hpp"
#include "kw/script/registry.hpp"
#include "kw/server/core/command_line.hpp"
#include "kw/server/core/main_loop.hpp"
#include "kw/server/core/self_update.hpp"
#include "kw/server/core/stop_watchdog.hpp"
#include "kw/server/core/tdm.hpp"
#include "kw/values/utf.hpp"
#include "kw/window/main_window.hpp"
#include "script_runner.hpp"
#include "server_check.hpp"
#include "tdm_pages.hpp"

namespace {

using namespace kw::server;

// --script: the runner loads the root's settings read-only and runs one file.
int runScript(const CommandLine& cl, const std::filesystem::path& root) {
    kw::app::ScriptRunOptions options;
    options.scriptFile = cl.script;
    options.serverRoot = root.string();
    options.noLimits = cl.noLimits;
    return kw::app::runScriptFile(options);
}

// The server module drives the task module: loading at Timer2, report and end at the stop.
void attachTasks(TDM& dm, kw::functions::FunctionModuleSet& modules) {
    for (const auto& module : modules.modules()) {
        kw::functions::TaskControl* control = kw::functions::taskControlOf(*module);
        if (!control) continue;
        dm.tasks.load = [control] { control->loadTaskFolder(); };
        dm.tasks.listing = [control] { return control->taskListing(); };
        dm.tasks.requestEnd = [control] { control->requestEndAll(); };
    }
}

int runServer(const CommandLine& cl, const std::filesystem::path& root) {
    bool windowMode = !cl.service && ::isatty(STDOUT_FILENO);
    if (windowMode) kw::window::blockResizeSignal();
    blockControlSignals();  // before any thread exists
    // The window exists before the server module, so that the start-up notes show in it.
    std::unique_ptr<kw::window::TfrmMain> frmMain;
    if (windowMode) frmMain = kw::window::TfrmMain::open();
    windowMode = frmMain != nullptr;  // a terminal curses cannot drive gets service mode
    StartOptions options;
    options.root = root;
    options.arguments = cl.positional;
    options.serviceMode = !windowMode;
    options.exeName = executableName();
    options.srvPort = kw::values::utf8ToUtf16(portOverride(cl));
    options.srvAddr = kw::values::utf8ToUtf16(cl.listen);
#ifdef KW_APP_VERSION
    options.version = u"" KW_APP_VERSION;  // a build that stands in for a newer release
#endif
    // Declared before the server module, so that they outlive every page it runs.
    kw::functions::FunctionModuleSet modules(kw::functions::makeFunctionModules());
    kw::script::TKwFunctionGroup FGroup;  // filled once, read by every page
    modules.registerAll(FGroup);
    TDM dm(std::move(options));
    dm.startModules = [&modules](TDM& module) {
        modules.startAll({module.root(), IniFile(module.root() / kConfigFileName), false});
    };
    dm.scriptPages = [&FGroup](TDM& module) { return kw::app::scriptProviderFor(module, FGroup); };
    attachTasks(dm, modules);
    dm.ServiceStart();
    // Without a window nobody sees "Server Port : off": a service manager must
    // learn of a port it cannot listen on, so the process ends with a failure
    // whatever the restart box says (the window keeps its designed behaviour).
    if (!windowMode && dm.listenFailed()) {
        dm.ServiceStop();
        modules.stopAll();
        return 1;
    }
    // The updater copy (update mode) opens no listener; its Timer2 hands over.
    LoopEnd end = frmMain ? frmMain->run(dm)
                          : runMainLoop([&] { return dm.Timer1Timer(); }, [&] { dm.requestRestart(); }, kTickInterval,
                                        [&] { dm.Timer2Timer(); });
    if (frmMain) frmMain->close();          // the stop sequence's lines go to standard output
    StopWatchdog watchdog(dm.stopBound());  // the stop always ends the process
    std::optional<Relaunch> next;
    if (end == LoopEnd::Restart) next = dm.restartPlan(cl.options);
    dm.ServiceStop();
    // A page run that ignored its cancel still uses the modules and FGroup.
    if (dm.pageRunsStuck()) endProcessNow("script runs did not end after being cancelled");
    modules.stopAll();  // the listener is closed and no page runs any more
    if (next) {
        std::string reason = execRelaunch(*next);
        std::fprintf(stderr, "kwelbrix: restart failed: %s\n", reason.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine cl = parseCommandLine(argc, argv);
    if (!cl.error.empty()) {
        std::fprintf(stderr, "kwelbrix: %s\n%s", cl.error.c_str(), usageText().c_str());
        return 2;
    }
    if (cl.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    try {
        std::filesystem::path root = resolveServerRoot(cl.root);
        std::error_code ec;
        if (!std::filesystem::is_directory(root, ec)) {
            std::fprintf(stderr, "kwelbrix: the server root %s is not a folder\n", root.c_str());
            return 2;
        }
        if (cl.check) return kw::app::runServerCheck(root);
        if (!cl.script.empty()) return runScript(cl, root);
        return runServer(cl, root);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kwelbrix: %s\n", e.what());
        return 1;
    }
}
