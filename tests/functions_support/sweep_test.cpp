// Calls every function of every module in the build with odd arguments: no
// arguments, null, empty and 1 MB texts, invalid UTF-16, negative and huge
// numbers, records, arrays and datasets where texts are expected. Every call must
// return or raise a KwError; none may crash or raise anything else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "kw/host/server_state.hpp"
#include "kw/module_list/function_modules.hpp"
#include "kw/script/registry.hpp"
#include "kw/values/values.hpp"

namespace kw::functions {
namespace {

using kw::values::Value;

// Builds 22 values afresh on each call; the callers put them in argument lists or pass them
// singly.
std::vector<Value> oddValues() {
    std::u16string lone = u"a";
    // A low surrogate followed by a high one: in this order they form no pair, so both are invalid
    // UTF-16.
    lone.push_back(char16_t(0xDC00));
    lone.push_back(char16_t(0xD800));
    Value rec = Value::NewRecord();
    rec.mutRecord()->Set(u"a", Value::LargeInt(1));
    Value arr = Value::NewArray();
    arr.mutArray()->Add(Value::Text(u"x"));
    arr.mutArray()->Add(Value());
    return {
        Value(),
        Value::Text(u""),
        Value::Text(u"abc"),
        Value::Text(lone),
        Value::Text(u"'\"\\%$\r\n{}[]*?(.+)+$"),
        Value::LargeInt(-1),
        Value::LargeInt(0),
        Value::LargeInt(std::numeric_limits<int64_t>::min()),
        Value::LargeInt(std::numeric_limits<int64_t>::max()),  // its low 32 bits are -1
        Value::Integer(std::numeric_limits<int32_t>::min()),
        Value::Float(-1e308),
        Value::Float(1e308),
        Value::Float(std::nan("")),
        Value::Float(-std::numeric_limits<double>::infinity()),
        Value::DateTime(-1e9),
        Value::DateTime(1e12),
        Value::Currency({std::numeric_limits<int64_t>::min()}),
        Value::Boolean(true),
        Value::ByteArray(std::string("\xff\0\x80", 3)),
        rec,
        arr,
        Value::NewDataSet(),
    };
}

// The argument lists tried for each function.
std::vector<std::vector<Value>> argumentLists() {
    // The result holds 5 fixed lists plus 6 for each of the 22 odd values, 137 in all. The sweep's
    // final check on the number of calls relies on there being more than 100.
    std::vector<Value> odd = oddValues();
    const Value abc = Value::Text(u"abc");
    // 1 << 20 is 1,048,576 UTF-16 units. It appears only in the fixed lists, which keeps the
    // number of calls with large texts small.
    const Value big = Value::Text(std::u16string(1 << 20, u'x'));
    std::vector<std::vector<Value>> lists{{}, {big}, {big, abc}, {abc, big}, {abc, abc, big}};
    for (const Value& v : odd) {
        lists.push_back({v});
        lists.push_back({v, v});
        // Pairing the odd value with a plain text on either side lets a function accept one
        // argument and go on to the other, instead of stopping at the first.
        lists.push_back({abc, v});
        lists.push_back({v, abc});
        lists.push_back({abc, abc, v});
        lists.push_back({v, v, v, v});
    }
    return lists;
}

class FunctionSweep : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps runs at the same time apart; the remove_all that follows clears
        // what an earlier process with the same id may have left.
        root_ = std::filesystem::temp_directory_path() / ("kw_sweep_" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        for (const char* d : {"res", "up", "cache", "Script", "task", "LOG", "upload"})
            std::filesystem::create_directories(root_ / d);
        // The state is filled in completely before it is published, and published before the
        // modules are registered and started, so they start with this root and these hosts in
        // place.
        auto state = std::make_shared<kw::server::ServerState>();
        state->root = root_;
        state->config.safeMode = true;  // RunCMD starts nothing
        state->config.hosts = {u"*=./res", u"/up=./up", u"/cache=./cache"};
        kw::server::publishServerState(state);
        modules_ = std::make_unique<kw::functions::FunctionModuleSet>(kw::functions::makeFunctionModules());
        modules_->registerAll(group_);
        modules_->startAll({root_, kw::server::IniFile(root_ / "SrvConfig.ini"), false});
    }
    void TearDown() override {
        // The modules stop while their state and folders still exist. An empty state then replaces
        // the published one, so later tests don't see this root, and the folder goes last.
        modules_->stopAll();
        kw::server::publishServerState(std::make_shared<kw::server::ServerState>());
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_;
    // Declared before group_, so it is destroyed after it: the group may hold pointers to state
    // inside the modules.
    std::unique_ptr<kw::functions::FunctionModuleSet> modules_;
    kw::script::TKwFunctionGroup group_;
};

// Messages that are not "ES:"/"ER:" texts by design: the regular-expression
// library's own messages and the value model's conversion messages.
bool designedUnprefixed(const std::string& className, const std::string& message) {
    // rfind with position 0 matches only at the start of the message, while " at offset " may
    // stand anywhere in it and the match limit text must be the whole message.
    return className == "EConvertError" || className == "EInvalidOp" ||
           message.find(" at offset ") != std::string::npos || message == "match limit exceeded" ||
           message.rfind("UTF-16 error", 0) == 0 || message.rfind("Can not convert ", 0) == 0 ||
           message.rfind("Unable to convert ", 0) == 0;
}

TEST_F(FunctionSweep, EveryFunctionSurvivesOddArguments) {
    const auto lists = argumentLists();
    ASSERT_FALSE(group_.Functions().empty());
    // Distinct messages by function name. The set folds repeats, so a message raised by dozens of
    // argument lists is reported once.
    std::map<std::string, std::set<std::string>> unprefixed;
    size_t calls = 0;
    for (kw::script::TKwFunction* fn : group_.Functions()) {
        const std::string name = kw::values::utf16ToUtf8(fn->FunctionName());
        for (const auto& args : lists) {
            auto call = kw::values::TKwFunctionInfo::create(fn->FunctionName());
            // With no arguments, PARAMS is left out altogether rather than set to an empty array.
            if (!args.empty()) {
                auto* p = call->NewArray(u"PARAMS");
                for (const Value& v : args) p->Add(v);
            }
            kw::script::TKwCommandInfo info;
            info.group = &group_;
            kw::values::TKwValue result;
            // Counted before the call, so calls that end in an exception count too.
            ++calls;
            try {
                // A false return ends the whole test at once, whereas the failures recorded in the
                // handlers below let the sweep go on to the next list.
                ASSERT_TRUE(group_.Call_Execute(info, *call, result)) << name;
            } catch (const kw::values::KwError& e) {
                std::string msg = e.what();
                EXPECT_FALSE(msg.empty()) << name;
                bool prefixed = msg.rfind("ES:", 0) == 0 || msg.rfind("ER:", 0) == 0;
                // Cut to 120 characters to keep reports short, since a message may quote a huge
                // argument. Messages that agree in those characters count as one.
                if (!prefixed && !designedUnprefixed(e.className(), msg)) unprefixed[name].insert(msg.substr(0, 120));
            } catch (const std::exception& e) {
                ADD_FAILURE() << name << " raised a non-KwError: " << e.what();
            } catch (...) {
                ADD_FAILURE() << name << " raised something that is not an exception";
            }
        }
    }
    for (const auto& [name, messages] : unprefixed)
        for (const auto& m : messages) ADD_FAILURE() << name << " raised an unprefixed message: " << m;
    // Guards against a sweep that shrinks unnoticed: 137 lists for each function pass, and cutting
    // them to 100 or fewer would fail.
    EXPECT_GT(calls, group_.Functions().size() * 100);
}

// RunCMD with safe mode off: odd commands run through the shell (texts like
// "abc" are unknown commands); none may crash the caller.
TEST_F(FunctionSweep, RunCmdWithSafeModeOff) {
    // Works on a copy, so the root and hosts from SetUp are kept and the state already published
    // is not altered. TearDown replaces it, so safe mode off does not reach later tests.
    auto state = std::make_shared<kw::server::ServerState>(*kw::server::serverState());
    state->config.safeMode = false;
    kw::server::publishServerState(state);
    std::vector<Value> odd = oddValues();
    odd.push_back(Value::Text(std::u16string(200000, u'x')));  // longer than one argument may be
    for (const Value& v : odd) {
        auto call = kw::values::TKwFunctionInfo::create(u"RunCMD");
        call->NewArray(u"PARAMS")->Add(v);
        kw::script::TKwCommandInfo info;
        kw::values::TKwValue result;
        try {
            group_.Call_Execute(info, *call, result);
            // A text argument that raises nothing must give a text result. For other kinds of
            // value, only the wording of an error is checked.
            if (v.isText()) {
                EXPECT_TRUE(result.Get().isText()) << v.toJSON().substr(0, 60);
            }
        } catch (const kw::values::KwError& e) {
            std::string msg = e.what();
            // Just these two error beginnings are accepted here. An exception that is not a
            // KwError is not caught and fails the test.
            EXPECT_TRUE(msg.rfind("ES:RunCMD:Parameter error!", 0) == 0 || msg.rfind("Failed to execute ", 0) == 0)
                << msg.substr(0, 200);
        }
    }
}

}  // namespace
}  // namespace kw::functions
