// A server root with a task folder, a function group with the general functions
// and the task module, a clock the test sets, and the "Task" log read back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "kw/functions/common/common_functions.hpp"
#include "kw/functions/tasks/tasks_module.hpp"
#include "kw/host/event_log.hpp"
#include "kw/host/ini_file.hpp"
#include "kw/script/engine.hpp"
#include "kw/script/registry.hpp"
#include "kw/test_support/local_time.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions::testing {

// Unix seconds of a local date and time.
inline std::time_t localTime(int y, int mo, int d, int h, int mi, int s) {
    return std::chrono::system_clock::to_time_t(kw::test_support::localAt(y, mo, d, h, mi, s));
}

// Polls until pred holds or the time is up; returns pred's last answer.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Measured on the steady clock, so a change of the system time cannot stretch or cut the wait.
    auto end = std::chrono::steady_clock::now() + limit;
    // pred is asked before the time is looked at, so it runs at least once even with a limit of
    // zero.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class TaskFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kw-tasks-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ / "task");
        std::filesystem::create_directories(root_ / "LOG");
        kw::server::eventLog().setFolder(root_ / "LOG", "kwtest");
        kw::server::eventLog().start();
        kw::server::setFileLogging(true);

        TaskTiming timing;
        // The module reads its time from now_ through this lambda, so setNow moves its clock
        // without waiting. The lambda holds this, so the fixture must outlive the module's use of
        // it.
        timing.clock = [this] { return std::chrono::system_clock::from_time_t(now_.load()); };
        timing.round = std::chrono::milliseconds(10);
        timing.stopGrace = std::chrono::milliseconds(300);
        // Set before the module starts; otherwise its first reading would be the initial 0, in
        // 1970.
        now_ = std::time(nullptr);
        module_ = makeTasksModule(timing);
        registerCommonFunctions(group_);
        module_->registerFunctions(group_);
        module_->start({root_, kw::server::IniFile(root_ / "SrvConfig.ini"), false});
        control_ = taskControlOf(*module_);
    }
    void TearDown() override {
        // Tasks are asked to end before the module stops. The log is closed after that, and the
        // folder holding its files is removed last.
        control_->requestEndAll();
        module_->stop();
        kw::server::setFileLogging(false);
        kw::server::eventLog().stop();
        kw::server::eventLog().dump();
        std::filesystem::remove_all(root_);
    }

    void writeTask(const std::string& name, const std::string& header, const std::string& script) {
        // The name may contain subfolders: "a/b" first creates task/a.
        std::filesystem::create_directories((root_ / "task" / name).parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete when
        // this returns.
        std::ofstream(root_ / "task" / name, std::ios::binary) << "<task>" << header << "</task>" << script;
    }
    std::string run(const std::string& script) {
        return kw::values::utf16ToUtf8(kw::script::runScriptText(kw::values::utf8ToUtf16(script), group_));
    }
    std::string listing() { return kw::values::utf16ToUtf8(control_->taskListing()); }
    // A number field of task n in the listing, or -1.
    int field(int n, const std::string& name) {
        std::string text = listing();
        // The comma after the number keeps task 1 from matching task 12.
        size_t at = text.find("{\"Task\":" + std::to_string(n) + ",");
        if (at == std::string::npos) return -1;
        at = text.find("\"" + name + "\":", at);
        // The 3 covers two quotes and a colon: for a name of 4 letters the value begins 7
        // characters on. stoi stops at the first character that is not a digit.
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + name.size() + 3));
    }
    bool flag(int n, const std::string& name) {
        std::string text = listing();
        size_t at = text.find("{\"Task\":" + std::to_string(n) + ",");
        at = text.find("\"" + name + "\":", at);
        return text.compare(at + name.size() + 3, 4, "true") == 0;
    }
    std::string taskLog() {
        // Dumped first because the text is read back from the file. A file that does not exist
        // yields an empty string.
        kw::server::eventLog().dump();
        // The file is chosen by the real time, not by the clock the test sets.
        std::ifstream in(kw::server::eventLog().fileFor(std::chrono::system_clock::now(), u"Task"), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void setNow(std::time_t t) { now_ = t; }

    std::filesystem::path root_;
    std::atomic<std::time_t> now_{0};
    kw::script::TKwFunctionGroup group_;
    // Declared after now_ and group_, so it is destroyed before them.
    std::unique_ptr<FunctionModule> module_;
    TaskControl* control_ = nullptr;
};

}  // namespace kw::functions::testing
