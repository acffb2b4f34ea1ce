/*
 * Checks how the argument list becomes a CommandLine and what is later made of it. Each test
 * passes its arguments through parse(), then looks at the fields, at the error text, or at the
 * result of handing the parsed values to relaunchArguments() or portOverride(). Parsing reports a
 * mistake through the error field, so the tests expect no exception.
 */
#include "kw/server/core/command_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "kw/server/core/relaunch.hpp"

namespace kw::server {
namespace {

// Puts a program name in front, as a real argv has, so the cases list only what follows it.
CommandLine parse(std::vector<const char*> args) {
    args.insert(args.begin(), "kwelbrix");
    return parseCommandLine(static_cast<int>(args.size()), args.data());
}

using Strings = std::vector<std::string>;

TEST(CommandLine, Table) {
    struct Case {
        // An option may stand between positional arguments: "--root /srv 1 --service up" still
        // leaves "1" and "up" as the positional ones, in that order.
        std::vector<const char*> args;
        Strings positional;
        std::string root, script;
        bool service, noLimits, help;
        std::string error;
    };
    const Case cases[] = {
        {{}, {}, "", "", false, false, false, ""},
        {{"1700000000"}, {"1700000000"}, "", "", false, false, false, ""},
        {{"1", "up", "/opt/kw/kwelbrix"}, {"1", "up", "/opt/kw/kwelbrix"}, "", "", false, false, false, ""},
        {{"--root", "/srv", "1", "--service", "up"}, {"1", "up"}, "/srv", "", true, false, false, ""},
        {{"--root=/srv"}, {}, "/srv", "", false, false, false, ""},
        {{"--script", "a.kws", "--no-limits"}, {}, "", "a.kws", false, true, false, ""},
        {{"--script=a.kws"}, {}, "", "a.kws", false, false, false, ""},
        {{"--help"}, {}, "", "", false, false, true, ""},
        {{"-h"}, {}, "", "", false, false, true, ""},
        {{"--root"}, {}, "", "", false, false, false, "option --root needs a value"},
        {{"--root="}, {}, "", "", false, false, false, "option --root needs a value"},
        {{"--script"}, {}, "", "", false, false, false, "option --script needs a value"},
        {{"--bogus"}, {}, "", "", false, false, false, "unknown option --bogus"},
        {{"1", "2", "3", "4"}, {"1", "2", "3"}, "", "", false, false, false, "too many arguments"},
    };
    for (const auto& c : cases) {
        CommandLine cl = parse(c.args);
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(cl.error, c.error) << label;
        // After an error just the message counts; the remaining columns of such a row are not
        // compared.
        if (!c.error.empty()) continue;
        EXPECT_EQ(cl.positional, c.positional) << label;
        EXPECT_EQ(cl.root, c.root) << label;
        EXPECT_EQ(cl.script, c.script) << label;
        EXPECT_EQ(cl.service, c.service) << label;
        EXPECT_EQ(cl.noLimits, c.noLimits) << label;
        EXPECT_EQ(cl.help, c.help) << label;
    }
}

TEST(CommandLine, CheckTakesTheRoot) {
    CommandLine cl = parse({"--check", "--root", "/srv"});
    EXPECT_TRUE(cl.check);
    EXPECT_EQ(cl.root, "/srv");
    EXPECT_TRUE(cl.error.empty());
    // The same root without --check must leave the flag off, so the flag does not come from
    // --root.
    EXPECT_FALSE(parse({"--root", "/srv"}).check);
}

TEST(CommandLine, OptionsAreKeptForARelaunch) {
    CommandLine cl = parse({"99", "--root", "/srv", "--service", "--script=x"});
    // Options are kept word by word as they were typed, in both the two-word and the "=" form,
    // while the positional "99" is left out.
    EXPECT_EQ(cl.options, (Strings{"--root", "/srv", "--service", "--script=x"}));
    auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1766000000));
    // The new command line is the executable, the start time in whole seconds since 1970, then the
    // kept options. The old "99" does not return, because the fresh time takes its place.
    EXPECT_EQ(relaunchArguments("/opt/kwelbrix", start, cl.options),
              (Strings{"/opt/kwelbrix", "1766000000", "--root", "/srv", "--service", "--script=x"}));
}

TEST(CommandLine, PortAndListenAddress) {
    CommandLine cl = parse({"--port", "9001", "--listen=127.0.0.1"});
    EXPECT_EQ(cl.error, "");
    EXPECT_EQ(cl.port, "9001");
    EXPECT_EQ(cl.listen, "127.0.0.1");
    EXPECT_EQ(cl.options, (Strings{"--port", "9001", "--listen=127.0.0.1"}));  // a restart keeps them
    // A missing value and an empty one after "=" give the same message, which names the option
    // without the "=".
    EXPECT_EQ(parse({"--port"}).error, "option --port needs a value");
    EXPECT_EQ(parse({"--listen="}).error, "option --listen needs a value");
}

TEST(CommandLine, PortOptionWinsOverTheEnvironment) {
    ::setenv("KWELBRIX_PORT", "9100", 1);
    EXPECT_EQ(portOverride(parse({})), "9100");
    // With 9100 in the environment and 9200 on the command line, 9200 is the answer.
    EXPECT_EQ(portOverride(parse({"--port=9200"})), "9200");
    ::unsetenv("KWELBRIX_PORT");
    // Empty means that neither source names a port. The variable has to be removed first, since it
    // belongs to the whole test process.
    EXPECT_EQ(portOverride(parse({})), "");
}

TEST(CommandLine, UsageNamesEveryOption) {
    std::string usage = usageText();
    // The placeholders are searched together with their options, so renaming a value in the usage
    // text fails here too.
    for (const char* option : {"--root DIR", "--port N", "--listen ADDR", "--service", "--script FILE", "--no-limits",
                               "--help", "up", "START_TIME"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace kw::server
