/*
 * Checks the functions that touch the machine: running commands, logging, sleeping, ending a
 * script and reporting machine facts. Calls go through shared tables of cases or a direct invoke,
 * usually with a temporary server root that sets the safe mode. File logging is a process-wide
 * switch, so the log fixture turns it on and off around each test. Machine facts are read from a
 * hand-built firmware table, which makes the exact output predictable. The last test cancels a
 * running script from a second thread.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include <thread>

#include "call_table.hpp"
#include "kw/host/event_log.hpp"
#include "kw/script/engine.hpp"
#include "kw/script/run_scope.hpp"
#include "machine_info.hpp"

namespace kw::functions::testing {
namespace {

using kw::values::kw_Null;
using kw::values::kw_Text;

const char kRunCmdError[] =
    "ES:RunCMD:Parameter error! format:RunCMD(command,param[,param[...n]]) params:Text[,Text[,Text[...n]]] "
    "example:runcmd('dir','/ad','c:\\');";
const char kLogError[] = "ES:Log:Parameter error! format:log(content[,group]); example:log('test','script');";
const char kSleepError[] = "ES:Sleep:Parameter error! format:Sleep(integer); example:Sleep(1000);";

TEST(RunCmd, SafeModeStartsNothing) {
    TempServerRoot root(/*safeMode=*/true);
    // The command would create this file, so its absence proves that no shell ran; the Null result
    // alone would not.
    auto marker = root.root() / "ran";
    std::string cmd = "touch '" + marker.string() + "'";
    Outcome o = invoke(u"RunCMD", {T(cmd.c_str())});
    EXPECT_FALSE(o.raised);
    EXPECT_EQ(o.value.kind(), kw_Null);
    EXPECT_FALSE(std::filesystem::exists(marker));
    // A wrong argument raises nothing here, so safe mode is decided before the arguments are
    // looked at.
    EXPECT_FALSE(invoke(u"RunCMD", {I(5)}).raised);  // not even checked
}

TEST(RunCmd, RunsTheShellWhenSafeModeIsOff) {
    // Carriage returns, alone or before a line feed, act as line ends: the four echo commands give
    // four clean lines. Standard error is collected along with standard output, and a non-zero
    // exit code such as 3 is not an error. A second argument is refused even when it is text.
    TempServerRoot root(/*safeMode=*/false);
    std::vector<CallCase> cases{
        {"RunCMD", {T("echo hi")}, Expect::Text, "hi\n", kw_Text},
        {"RunCMD", {T("echo a\r\necho b\recho c\necho 张")}, Expect::Text, "a\nb\nc\n张\n"},
        {"RunCMD", {T("echo out; echo err 1>&2")}, Expect::Text, "out\nerr\n"},
        {"RunCMD", {T("cat")}, Expect::Text, ""},  // standard input is at its end
        {"RunCMD", {T("exit 3")}, Expect::Text, ""},
        {"RunCMD", {I(5)}, Expect::Error, kRunCmdError},
        {"RunCMD", {}, Expect::Error, kRunCmdError},
        {"RunCMD", {T("a"), T("b")}, Expect::Error, kRunCmdError},
    };
    for (const CallCase& c : cases) checkCase(c);
}

TEST(RunCmd, ChildInheritsNoDescriptor) {
    TempServerRoot root(/*safeMode=*/false);
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    // Below 3 the descriptor would pass for a standard stream and the listing would prove nothing.
    ASSERT_GE(leaked, 3);
    // The path /proc/self refers to ls itself, so the listing shows what the child holds. An
    // inherited descriptor would appear as an extra number.
    Outcome o = invoke(u"RunCMD", {T("ls /proc/self/fd")});
    ::close(leaked);
    ASSERT_FALSE(o.raised) << o.error;
    // 0, 1, 2 and the descriptor ls opens for the listing itself.
    EXPECT_EQ(o.text(), "0\n1\n2\n3\n");
}

// Sends the process-wide event log to a temporary folder for each test.
class LogFunction : public ::testing::Test {
protected:
    // The folder is set and created before the log starts, and file logging is enabled last.
    void SetUp() override {
        kw::server::eventLog().setFolder(root_.root() / "LOG", "kwtest");
        std::filesystem::create_directories(root_.root() / "LOG");
        kw::server::eventLog().start();
        kw::server::setFileLogging(true);
    }
    // Undoes SetUp in reverse, so that later tests in the process do not write to a folder that is
    // gone.
    void TearDown() override {
        kw::server::setFileLogging(false);
        kw::server::eventLog().stop();
    }
    // Dumps the log first, because the text is read straight from the group's file and has to
    // include what was just logged.
    std::string logged(const char16_t* group) {
        kw::server::eventLog().dump();
        return readText(kw::server::eventLog().fileFor(std::chrono::system_clock::now(), group));
    }
    // As a member it is built before SetUp and destroyed after TearDown, so the folder outlasts
    // the running log.
    TempServerRoot root_;
};

TEST_F(LogFunction, GroupsAndChecks) {
    // A blank group, one with path separators and one with a leading dot all fall back to the
    // Script group. A third argument is ignored, so "six" still goes to db.
    std::vector<CallCase> cases{
        {"Log", {T("one")}, Expect::Text, "", kw_Null},
        {"Log", {T("two"), T("  ")}, Expect::Text, "", kw_Null},
        {"Log", {T("three"), T("db")}, Expect::Text, "", kw_Null},
        {"Log", {T("four"), T("../../etc/evil")}, Expect::Text, "", kw_Null},
        {"Log", {T("five"), T(".hidden")}, Expect::Text, "", kw_Null},
        {"Log", {T("six"), T("db"), I(3)}, Expect::Text, "", kw_Null},
        {"Log", {I(1)}, Expect::Error, kLogError},
        {"Log", {T("x"), I(1)}, Expect::Error, kLogError},
        {"Log", {}, Expect::Error, kLogError},
    };
    for (const CallCase& c : cases) checkCase(c);
    std::string script = logged(u"Script");
    for (const char* line : {"one", "two", "four", "five"}) EXPECT_NE(script.find(line), std::string::npos) << line;
    std::string db = logged(u"db");
    EXPECT_NE(db.find("three"), std::string::npos);
    EXPECT_NE(db.find("six"), std::string::npos);
    EXPECT_EQ(script.find("three"), std::string::npos);
    // Nothing but the two group files in the log folder.
    std::vector<std::string> files;
    for (auto& e : std::filesystem::directory_iterator(root_.root() / "LOG")) files.push_back(e.path().filename());
    EXPECT_EQ(files.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(root_.root() / "etc"));
}

TEST(LogFunctionOff, WritesNothingWhenFileLoggingIsOff) {
    kw::server::setFileLogging(false);
    Outcome o = invoke(u"Log", {T("x")});
    EXPECT_FALSE(o.raised);
    EXPECT_EQ(o.value.kind(), kw_Null);
}

TEST(SystemFunctions, Table) {
    TempServerRoot root;
    // Exit also ends the script by raising, with the prefix ER instead of ES, so its rows expect
    // an error. Without arguments both send a default JSON text; several arguments are joined, so
    // "a" and 1 give "a1".
    std::vector<CallCase> cases{
        {"Sleep", {I(-1)}, Expect::Text, "", kw_Null},
        {"Sleep", {I(5)}, Expect::Text, "", kw_Null},
        {"Sleep", {F(1.5)}, Expect::Error, kSleepError},
        {"Sleep", {}, Expect::Error, kSleepError},
        {"Error", {}, Expect::Error, R"(ES:{"result":"success","msg":""})"},
        {"Error", {T(R"({"result":"fail"})")}, Expect::Error, R"(ES:{"result":"fail"})"},
        {"Error", {T("a"), I(1)}, Expect::Error, "ES:a1"},
        {"Exit", {T("done")}, Expect::Error, "ER:done"},
        {"Exit", {}, Expect::Error, R"(ER:{"result":"success","msg":""})"},
        {"GetPort", {}, Expect::Text, "9123", kw_Text},
    };
    for (const CallCase& c : cases) checkCase(c);
}

// The values differ from machine to machine, so only the opening member, the presence of the
// computer name and the closing brace are checked.
TEST(SystemFunctions, MachineInfoShape) {
    Outcome o = invoke(u"GetMachineInfo");
    ASSERT_FALSE(o.raised) << o.error;
    std::string s = o.text();
    EXPECT_EQ(s.rfind("{\"BIOS_Manufacter\":\"", 0), 0u) << s;
    EXPECT_NE(s.find("\",\"ComputerName\":\""), std::string::npos) << s;
    EXPECT_EQ(s.back(), '}');
}

// Drops only the terminator that the compiler adds. Building a string from the bare pointer would
// stop at the first embedded zero byte.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// A raw table with one type 1 and one type 4 structure, then the end marker.
std::string smbiosTable() {
    std::string t;
    // A structure starts with its type and its length, here 0x1B, and its strings follow directly.
    // Text fields hold string numbers counted from 1, so sys[5] = 2 selects "Box".
    std::string sys(0x1B, '\0');
    sys[0] = 1;
    sys[1] = 0x1B;
    sys[4] = 1;  // manufacturer = string 1
    sys[5] = 2;
    sys[6] = 3;
    sys[7] = 4;
    // Multiples of 17 give the bytes 00, 11, 22 up to ff, so a change of order in the printed UUID
    // is easy to see.
    for (int i = 0; i < 16; ++i) sys[0x08 + i] = char(i * 17);
    sys[0x19] = 5;
    sys[0x1A] = 6;
    t += sys;
    // Each string ends with a zero byte and a second one closes the set; without it a reader could
    // not tell where the next structure begins.
    t += bytes("Maker\0Box\0v1\0SN1\0SKU9\0Fam\0\0");
    std::string cpu(0x1A, '\0');
    cpu[0] = 4;
    cpu[1] = 0x1A;
    // Printed from the last byte to the first: A5 06 09 00 FF FB EB BF becomes bfebfbff000906a5.
    const unsigned char id[8] = {0xA5, 0x06, 0x09, 0x00, 0xFF, 0xFB, 0xEB, 0xBF};
    for (int i = 0; i < 8; ++i) cpu[0x08 + i] = char(id[i]);
    cpu[0x10] = 1;
    t += cpu;
    t += bytes("Fast CPU\0\0");
    t += bytes("\x7F\x04\x00\x00\0\0");
    return t;
}

TEST(MachineInfo, SmbiosTable) {
    MachineFacts f = factsFromSmbios(smbiosTable(), 2, 4);
    // These two are not part of the firmware table, so they are filled in by hand.
    f.machineGuid = u"abc";
    f.computerName = u"host";
    EXPECT_EQ(kw::values::utf16ToUtf8(machineInfoJson(f)),
              "{\"BIOS_Manufacter\":\"Maker\",\"BIOS_ProductName\":\"Box\",\"BIOS_Version\":\"v1\","
              "\"BIOS_SerialNumber\":\"SN1\",\"BIOS_UUID\":\"00112233445566778899aabbccddeeff\","
              "\"BIOS_SKUNumber\":\"SKU9\",\"BIOS_Family\":\"Fam\",\"ProcessorVersion\":\"Fast CPU\","
              "\"ProcessorID\":\"bfebfbff000906a5\",\"WindowsGUID\":\"abc\",\"ComputerName\":\"host\"}");
}

TEST(MachineInfo, OlderTablesHaveNoSkuOrFamily) {
    // The table still carries both strings; the version passed in decides alone, and the members
    // are left out rather than written empty.
    MachineFacts f = factsFromSmbios(smbiosTable(), 2, 3);
    std::string s = kw::values::utf16ToUtf8(machineInfoJson(f));
    EXPECT_EQ(s.find("BIOS_SKUNumber"), std::string::npos);
    EXPECT_EQ(s.find("BIOS_Family"), std::string::npos);
    EXPECT_NE(s.find("\"BIOS_Manufacter\":\"Maker\""), std::string::npos);
    // A version like 2.10 compares as text below 2.4.
    EXPECT_FALSE(factsFromSmbios(smbiosTable(), 2, 10).skuNumber.has_value());
    EXPECT_TRUE(factsFromSmbios(smbiosTable(), 3, 0).skuNumber.has_value());
}

TEST(MachineInfo, TruncatedTablesGiveEmptyMembers) {
    std::string t = smbiosTable();
    // Cuts the table at every length, so it ends inside headers, fields and strings in turn. JSON
    // must still come out.
    for (size_t cut = 0; cut < t.size(); ++cut) {
        MachineFacts f = factsFromSmbios(std::string_view(t).substr(0, cut), 2, 4);
        EXPECT_FALSE(machineInfoJson(f).empty());
    }
    MachineFacts none = factsFromSmbios("", 2, 4);
    // With no table the manufacturer is an empty text, while the processor version is absent
    // altogether.
    EXPECT_EQ(none.manufacturer, u"");
    EXPECT_FALSE(none.processorVersion.has_value());
}

}  // namespace
}  // namespace kw::functions::testing

namespace kw::functions::testing {
namespace {

// Sleep waits on its run: a cancel from another thread ends a long sleep, and the
// run then ends with the cancel error.
TEST(SleepOnTheRun, ACancelEndsALongSleep) {
    // The script would sleep for ten minutes, so the test finishes quickly only if the cancel,
    // sent after 50 milliseconds, wakes it.
    kw::script::TKwScriptEngine engine;
    engine.FunctionGroup = &commonGroup();
    engine.UseHostLimits();
    auto compiled = engine.Compile(u"<? Sleep(600000) ?>after");
    kw::script::RunScope run;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        run.cancel();
    });
    std::string error;
    try {
        engine.ExecuteToText(nullptr, *compiled, &run);
    } catch (const kw::values::KwError& e) {
        error = e.what();
    }
    // The thread uses run by reference, so it must end before run goes out of scope.
    canceller.join();
    EXPECT_NE(error.find(kw::values::utf16ToUtf8(kw::script::kMsgCancelled)), std::string::npos) << error;
}

}  // namespace
}  // namespace kw::functions::testing
