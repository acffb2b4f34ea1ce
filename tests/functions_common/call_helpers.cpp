/*
 * Lets tests call script functions and gives them a temporary server root to work on. invoke
 * builds the call record, runs it through a group and turns the result or a raised error into an
 * Outcome. TempServerRoot replaces the process-wide server state, so two of them must not be in
 * use at once.
 */
#include "call_helpers.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>

#include "kw/host/server_state.hpp"

namespace kw::functions::testing {

kw::script::TKwFunctionGroup& commonGroup() {
    // A static local is set up on first use only, so the functions are registered once.
    static kw::script::TKwFunctionGroup* group = [] {
        auto* g = new kw::script::TKwFunctionGroup();  // lives for the whole test run
        registerCommonFunctions(*g);
        return g;
    }();
    return *group;
}

Outcome invoke(kw::script::TKwFunctionGroup& group, std::u16string_view name, const std::vector<Value>& args) {
    Outcome out;
    auto call = kw::values::TKwFunctionInfo::create(std::u16string(name));
    // A call without arguments has no PARAMS array at all, not an empty one.
    if (!args.empty()) {
        kw::values::TKwArray* params = call->NewArray(u"PARAMS");
        for (const Value& v : args) params->Add(v);
    }
    kw::script::TKwCommandInfo info;
    info.group = &group;
    kw::values::TKwValue result;
    try {
        bool ran = group.Call_Execute(info, *call, result);
        EXPECT_TRUE(ran) << "no function " << kw::values::utf16ToUtf8(name);
        // Only KwError becomes part of the outcome; other exceptions pass through to the test
        // framework.
        out.value = result.Get();
    } catch (const kw::values::KwError& e) {
        out.raised = true;
        out.error = e.what();
        out.className = e.className();
    }
    return out;
}

TempServerRoot::TempServerRoot(bool safeMode) {
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            ("kw_common_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Process ids are reused, so a folder of this name may be left from an earlier run.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "res");
    std::filesystem::create_directories(root_ / "up");
    std::filesystem::create_directories(root_ / "cache");
    auto state = std::make_shared<kw::server::ServerState>();
    state->root = root_;
    state->config.safeMode = safeMode;
    state->config.hosts = {u"*=./res", u"/up=./up", u"/cache=./cache"};
    state->config.srvPort = u"9123";
    kw::server::publishServerState(state);
}

TempServerRoot::~TempServerRoot() {
    // An empty state is published before the folder is removed, so the current state does not name
    // a deleted root.
    kw::server::publishServerState(std::make_shared<kw::server::ServerState>());
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void writeText(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kw::functions::testing
