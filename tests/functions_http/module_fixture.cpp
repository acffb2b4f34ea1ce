/*
 * Gives each test its own server root on disk, publishes a process-wide server state pointing at
 * it, and starts the HTTP module from that root's SrvConfig.ini. Calls reach the module by
 * function name through the group, and a raised KwError comes back as data in the Outcome. The
 * state and the ANSI code page belong to the process, so two fixtures alive at once would
 * overwrite each other's.
 */
#include "module_fixture.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "kw/host/ansi_codepage.hpp"
#include "kw/host/server_state.hpp"

namespace kw::functions::http::testing {

HttpModuleTest::HttpModuleTest(const std::string& srvConfig) {
    static std::atomic<int> counter{0};
    // The process id separates test processes running side by side, and the counter separates
    // fixtures within one process.
    root_ = std::filesystem::temp_directory_path() /
            ("kw_http_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(root_);
    for (const char* d : {"res", "up", "cache"}) std::filesystem::create_directories(root_ / d);
    // Must exist before startAll below, which is handed an IniFile made from it.
    writeFile("SrvConfig.ini", srvConfig);
    auto state = std::make_shared<kw::server::ServerState>();
    state->root = root_;
    state->config.hosts = {u"*=./res", u"/up=./up", u"/cache=./cache"};
    state->serverVer = u"3.0";
    kw::server::publishServerState(state);
    // The tests that depend on the ANSI code page set it themselves; GBK otherwise.
    kw::server::setAnsiCodePage(936);
    modules_ = std::make_unique<kw::functions::FunctionModuleSet>();
    modules_->add(makeHttpModule());
    modules_->registerAll(group_);
    modules_->startAll({root_, kw::server::IniFile(root_ / "SrvConfig.ini"), false});
}

HttpModuleTest::~HttpModuleTest() {
    modules_->stopAll();
    kw::server::publishServerState(std::make_shared<kw::server::ServerState>());
    // The error_code overload reports a failed deletion without throwing; an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void HttpModuleTest::writeFile(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path p = root_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

Outcome HttpModuleTest::call(std::u16string_view name, const std::vector<Value>& args) {
    kw::script::RunScope run;
    return call(name, args, run);
}

Outcome HttpModuleTest::call(std::u16string_view name, const std::vector<Value>& args, kw::script::RunScope& run) {
    auto record = kw::values::TKwFunctionInfo::create(std::u16string(name));
    // A call without arguments gets no PARAMS array at all, not an empty one.
    if (!args.empty()) {
        auto* params = record->NewArray(u"PARAMS");
        for (const Value& v : args) params->Add(v);
    }
    kw::script::TKwCommandInfo info;
    info.group = &group_;
    info.run = &run;
    kw::values::TKwValue result;
    Outcome out;
    try {
        EXPECT_TRUE(group_.Call_Execute(info, *record, result)) << kw::values::utf16ToUtf8(name);
        out.value = result.Get();
    } catch (const kw::values::KwError& e) {
        out.raised = true;
        out.error = e.what();
    }
    return out;
}

}  // namespace kw::functions::http::testing
