/*
 * Checks a server root without running any script: configuration findings come first, then a
 * compile of each script and task file. One engine and one function group serve all the compiles,
 * and a single Report prints each finding at once and counts it. Errors in reading, parsing or
 * compiling a file become findings, so one bad file does not hide problems in the next. The final
 * count alone decides between exit status 0 and 1.
 */
#include "server_check.hpp"

#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "kw/functions/tasks/task_file.hpp"
#include "kw/host/config_check.hpp"
#include "kw/host/file_search.hpp"
#include "kw/host/script_text.hpp"
#include "kw/host/server_config.hpp"
#include "kw/module_list/function_modules.hpp"
#include "kw/script/engine.hpp"
#include "kw/script/registry.hpp"
#include "kw/server/pages/include_function.hpp"
#include "kw/server/routing/routing.hpp"
#include "kw/values/utf.hpp"

namespace kw::app {
namespace {

using kw::values::utf16ToUtf8;
using kw::values::utf8ToUtf16;

// Findings are printed as they are found and counted.
class Report {
public:
    explicit Report(std::filesystem::path root) : root_(std::move(root)) {}

    void finding(const std::string& where, const std::u16string& problem) {
        std::string line = where + ": " + utf16ToUtf8(problem);
        std::fprintf(stdout, "%s\n", line.c_str());
        ++count_;
    }
    size_t count() const { return count_; }

    // A file as the operator finds it: relative to the root when it lies inside.
    std::string shown(const std::filesystem::path& file) const {
        // The comparison is purely textual. With root /srv/kw, the file /srv/kw/task/a becomes
        // task/a, while /srv/other/a becomes ../other/a, whose first component is "..", so its
        // full path is shown. The result is empty when no relative form exists, for example
        // between an absolute and a relative path.
        std::filesystem::path relative = file.lexically_relative(root_);
        if (relative.empty() || *relative.begin() == "..") return file.string();
        return relative.string();
    }

private:
    std::filesystem::path root_;
    size_t count_ = 0;
};

void checkConfig(const std::filesystem::path& root, Report& report) {
    for (const auto& f : kw::server::checkServerConfig(root)) {
        std::string where = std::string(kw::server::kConfigFileName) + ":" + std::to_string(f.line);
        if (!f.section.empty()) where += " [" + utf16ToUtf8(f.section) + "]";
        if (!f.key.empty()) where += " " + utf16ToUtf8(f.key);
        report.finding(where, f.problem);
    }
}

// The compile error of text, in the engine's "[row:column] ... compiling name:" form
// on one line, or nothing.
std::optional<std::u16string> compileError(kw::script::TKwScriptEngine& engine, std::u16string_view text,
                                           const std::filesystem::path& file) {
    try {
        // The compiled result is dropped; only whether Compile throws matters here. The bare file
        // name is passed along for use in the error text.
        engine.Compile(text, utf8ToUtf16(file.filename().string()));
        return std::nullopt;
    } catch (const std::exception& e) {
        std::u16string message = kw::server::errorText(e);
        // Each pass turns one CR LF pair into a single space, so the text shrinks by one character
        // and the loop must end: "a", CR LF, "b" becomes "a b". A lone CR or LF stays as it is.
        for (size_t at; (at = message.find(u"\r\n")) != std::u16string::npos;) message.replace(at, 2, u" ");
        return message;
    }
}

std::vector<std::filesystem::path> filesBelow(const std::u16string& folder) {
    std::vector<std::u16string> found;
    kw::server::SearchFileExt(folder, u"*", found);
    std::vector<std::filesystem::path> files;
    for (const auto& f : found) files.emplace_back(utf16ToUtf8(f));
    return files;
}

// Every file below the script folders, each once, compiled as a page. Returns how many.
size_t checkScripts(const kw::server::RoutingConfig& routing, kw::script::TKwScriptEngine& engine, Report& report) {
    // Script folders may overlap or be nested, so files are remembered by normalized path: x/./a
    // and x/a count as one. Links are not resolved, so a file reached under two names is compiled
    // twice.
    std::set<std::filesystem::path> seen;
    for (const auto& folder : kw::server::scriptFolders(routing)) {
        for (const auto& file : filesBelow(folder)) {
            if (!seen.insert(file.lexically_normal()).second) continue;
            // Compile errors come back as a value from compileError; this handler is for a file
            // that cannot be read. Such a file is already in the set and so still counts in the
            // total.
            try {
                if (auto error = compileError(engine, kw::server::readScriptFile(file), file))
                    report.finding(report.shown(file), *error);
            } catch (const std::exception& e) {
                report.finding(report.shown(file), kw::server::errorText(e));
            }
        }
    }
    return seen.size();
}

// Every file below the task folder: its header read as the task loader reads it,
// its script compiled. Returns how many.
size_t checkTasks(const std::filesystem::path& root, kw::script::TKwScriptEngine& engine, Report& report) {
    auto files = filesBelow(utf8ToUtf16((root / "task").string() + "/"));
    for (const auto& file : files) {
        std::u16string text;
        std::optional<kw::functions::tasks::TaskDefinition> task;
        // Reading, parsing and finding a header are separate stages with their own findings. A
        // failure in one skips the rest of this file, since without a definition there is neither
        // a schedule nor a script to check. The file still counts in the returned total.
        try {
            text = kw::functions::tasks::readTaskFile(file);
        } catch (const std::exception& e) {
            report.finding(report.shown(file), kw::server::errorText(e));
            continue;
        }
        try {
            task = kw::functions::tasks::parseTaskFile(text);
        } catch (const std::exception& e) {
            report.finding(report.shown(file),
                           u"the task header is not a JSON object (loading stops here): " + kw::server::errorText(e));
            continue;
        }
        if (!task) {
            report.finding(report.shown(file), u"not a task file: no <task>...</task> header");
            continue;
        }
        // Schedule and script are checked independently, so one task file can produce two
        // findings.
        if (auto problem = kw::functions::tasks::scheduleProblem(*task)) report.finding(report.shown(file), *problem);
        if (auto error = compileError(engine, task->script, file)) report.finding(report.shown(file), *error);
    }
    return files.size();
}

// Only exactly 1 takes the singular: "0 scripts", "1 script", "2 scripts".
std::string counted(size_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

}  // namespace

int runServerCheck(const std::filesystem::path& root) {
    Report report(root);
    std::error_code ec;
    // The error_code form does not throw; a failed lookup reads as no file. The result only words
    // the summary and does not affect the checks or the exit status.
    bool haveConfig = std::filesystem::exists(root / kw::server::kConfigFileName, ec);
    checkConfig(root, report);

    // The function group as the server fills it: every module's functions and Include.
    kw::functions::FunctionModuleSet modules(kw::functions::makeFunctionModules());
    kw::script::TKwFunctionGroup group;
    // The modules are registered but not started: compiling needs the group filled, not the
    // modules running.
    modules.registerAll(group);
    kw::server::ScriptRuntime pages;
    pages.functions = &group;
    // The routing must be set before checkScripts, which takes its list of script folders from it.
    pages.routing =
        kw::server::routingConfig(kw::server::loadServerConfig(root, kw::server::ConfigLoad::ReadOnly), root);
    kw::server::registerInclude(group, pages);
    kw::script::TKwScriptEngine engine;
    engine.FunctionGroup = &group;
    size_t scripts = checkScripts(pages.routing, engine, report);
    size_t tasks = checkTasks(root, engine, report);

    std::string checked = std::string(haveConfig ? "SrvConfig.ini" : "no SrvConfig.ini (the defaults apply)") + ", " +
                          counted(scripts, "script") + ", " + counted(tasks, "task file");
    if (report.count() == 0) {
        std::fprintf(stdout, "kwelbrix --check: %s: %s: no problems\n", root.c_str(), checked.c_str());
        return 0;
    }
    std::fprintf(stdout, "kwelbrix --check: %s: %s: %s\n", root.c_str(), checked.c_str(),
                 counted(report.count(), "problem").c_str());
    return 1;
}

}  // namespace kw::app
