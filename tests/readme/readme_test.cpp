// README.md against the code. Its configuration section has a row (default and
// meaning) for every key of the settings table and only for those; its function
// section names every built-in function of the build; every script example prints,
// through the real `kwelbrix --script`, the output block the README shows after
// it; and every shell command runs here, against a copy of the demo site served by
// the real executable, unless scripts/fresh-machine-check.sh runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kw/functions/support/function_module.hpp"
#include "kw/host/settings_table.hpp"
#include "kw/module_list/function_modules.hpp"
#include "kw/script/registry.hpp"
#include "kw/test_support/loopback_client.hpp"
#include "kw/values/utf.hpp"
#include "kwelbrix_process.hpp"
#include "markdown_blocks.hpp"

namespace kw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary mode keeps carriage returns as they are. A file that cannot be opened gives an empty
// string, not an error, so callers check for the text they need.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Read once, at the first call, and kept until the program ends, so the reference can be held by
// any test.
const std::string& readme() {
    static const std::string text = readFile(fs::path(KW_SOURCE_DIR) / "README.md");
    return text;
}

std::string u8(std::u16string_view text) { return kw::values::utf16ToUtf8(text); }

// The line feeds are dropped, and one at the very end of the text adds no empty last line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A folder that lives as long as the object. The process id and a random number in its name keep
// test runs at the same time apart.
struct TempDir {
    explicit TempDir(const std::string& name) {
        std::random_device rd;
        path = fs::temp_directory_path() /
               ("kw-readme-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        // The overload with an error code does not throw for a failed removal, which matters in a
        // destructor: an exception leaving it would end the program.
        fs::remove_all(path, ec);
    }
    fs::path path;
};

struct ShellRun {
    // Stays -1 when the shell could not be started, and is set to -1 when it did not exit
    // normally, so a check for 0 fails in both cases.
    int status = -1;
    std::string out;
};

// Runs `command` with /bin/sh in `folder`; its standard output and exit status.
ShellRun runIn(const fs::path& folder, const std::string& command) {
    // The quotes keep a folder name with spaces in one piece. With "&&" a failed cd skips the
    // command and gives a non-zero status, so nothing runs in the wrong folder.
    std::string line = "cd '" + folder.string() + "' && " + command;
    ShellRun run;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return run;
    char buf[4096];
    // Reads up to the end of the output before the pipe is closed; closing it earlier could stop a
    // command that is still writing.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) run.out.append(buf, n);
    int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

std::string quotedKwelbrix() { return "'" KW_KWELBRIX_PATH "'"; }

// ---- configuration -------------------------------------------------------------

bool isFixedKeySection(const std::string& name) {
    for (const auto& key : kw::server::kSettingKeys)
        if (u8(key.section) == name) return true;
    return false;
}

bool isKnownKey(const std::string& section, const std::string& name) {
    for (const auto& key : kw::server::kSettingKeys)
        if (u8(key.section) == section && u8(key.name) == name) return true;
    return false;
}

// Works from the settings table to the README: for each key it cuts the key's own "###" section
// out of the configuration section, then looks for the row whose first cell is the key in
// backticks. The opposite direction is the next test's work.
TEST(ReadmeConfiguration, EveryKeyOfTheSettingsTableHasARowWithItsDefaultAndMeaning) {
    const std::string config = section(readme(), "## Configuration");
    ASSERT_FALSE(config.empty()) << "README.md has no \"## Configuration\" section";
    for (const auto& key : kw::server::kSettingKeys) {
        const std::string heading = "### `[" + u8(key.section) + "]`";
        const std::string name = "`" + u8(key.name) + "`";
        const std::string table = section(config, heading);
        EXPECT_FALSE(table.empty()) << "README.md, Configuration: no heading " << heading;
        bool found = false;
        for (const std::string& line : linesOf(table)) {
            std::vector<std::string> cells = tableCells(line);
            // The heading row and the dashes below it drop out here too, since their first cell is
            // not the key in backticks.
            if (cells.size() != 3 || cells[0] != name) continue;
            found = true;
            EXPECT_FALSE(cells[1].empty()) << heading << " " << name << ": no default";
            EXPECT_FALSE(cells[2].empty()) << heading << " " << name << ": no meaning";
        }
        EXPECT_TRUE(found) << "README.md, Configuration, " << heading << ": no row | " << name
                           << " | default | meaning |";
    }
    const std::string lists = section(config, "### List sections");
    ASSERT_FALSE(lists.empty()) << "README.md, Configuration: no \"### List sections\"";
    for (const auto& list : kw::server::kListSections) {
        const std::string name = "`[" + u8(list.name) + "]`";
        bool found = false;
        for (const std::string& line : linesOf(lists)) {
            std::vector<std::string> cells = tableCells(line);
            // Once a full row is found the result stays true, so later rows of other sections
            // cannot undo it.
            found = found || (cells.size() == 3 && cells[0] == name && !cells[1].empty() && !cells[2].empty());
        }
        EXPECT_TRUE(found) << "README.md, List sections: no row | " << name << " | line | when empty |";
    }
}

// Works from the README to the settings table. `current` holds the section name of the last
// heading seen and decides which keys the rows below it are checked against.
TEST(ReadmeConfiguration, DocumentsNoKeyTheServerDoesNotKnow) {
    const std::string config = section(readme(), "## Configuration");
    const std::regex sectionHeading(R"(^### `\[(\w+)\]`$)");
    const std::regex keyCell(R"(^`(\w+)`$)");
    std::string current;
    size_t rows = 0;
    for (const std::string& line : linesOf(config)) {
        std::smatch m;
        if (line.starts_with("#")) {
            // Any other heading, such as "### List sections", clears the name, so the rows under
            // it are not read as keys.
            current = std::regex_match(line, m, sectionHeading) ? m[1].str() : "";
            if (!current.empty()) {
                EXPECT_TRUE(isFixedKeySection(current)) << "README.md: no section [" << current << "]";
            }
            continue;
        }
        std::vector<std::string> cells = tableCells(line);
        // The test for no cells has to come before cells[0] is read. The match in `m` points into
        // cells[0], so it may be used only while this line's cells exist.
        if (current.empty() || cells.empty() || !std::regex_match(cells[0], m, keyCell)) continue;
        ++rows;
        EXPECT_TRUE(isKnownKey(current, m[1].str()))
            << "README.md documents [" << current << "] " << m[1].str() << ", which the settings table does not hold";
    }
    // Together with the check above this finds repeated rows: a key documented twice passes
    // isKnownKey both times but makes the count one too high.
    EXPECT_EQ(rows, std::size(kw::server::kSettingKeys)) << "key rows in README.md against keys in the settings table";
}

// ---- functions -----------------------------------------------------------------

TEST(ReadmeFunctions, NamesEveryBuiltInFunction) {
    kw::script::TKwFunctionGroup group;
    // The names come from the modules that register themselves in the group, so a function added
    // to the build is checked without a change here.
    kw::functions::FunctionModuleSet modules(kw::functions::makeFunctionModules());
    modules.registerAll(group);
    std::vector<std::string> names{"Include"};  // registered by the page pipeline
    for (kw::script::TKwFunction* fn : group.Functions()) names.push_back(u8(fn->FunctionName()));
    // Without a lower bound, a registration that added nothing would leave the loop below almost
    // nothing to check and the test would pass.
    ASSERT_GT(names.size(), 80u);
    const std::string functions = section(readme(), "## Built-in functions");
    ASSERT_FALSE(functions.empty()) << "README.md has no \"## Built-in functions\" section";
    // The opening backtick and the "(" or closing backtick make the match exact at both ends; a
    // longer name that contains this one does not count.
    for (const std::string& name : names)
        EXPECT_TRUE(functions.find("`" + name + "(") != std::string::npos ||
                    functions.find("`" + name + "`") != std::string::npos)
            << "README.md, Built-in functions: " << name << " is not named";
}

// ---- script examples -----------------------------------------------------------

TEST(ReadmeExamples, EveryScriptExamplePrintsTheOutputShownAfterIt) {
    const std::vector<FencedBlock> blocks = fencedBlocks(readme());
    size_t examples = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].info != "kwscript") continue;
        ++examples;
        SCOPED_TRACE("README.md line " + std::to_string(blocks[i].line));
        // This also guards the reads of blocks[i + 1] below: a failed ASSERT leaves the test at
        // once, while an EXPECT would go on past the end.
        ASSERT_TRUE(i + 1 < blocks.size() && blocks[i + 1].info == "output")
            << "a kwscript block must be followed by its output block";
        // Each example in a server root of its own, as a reader would try it.
        TempDir root("example");
        fs::create_directories(root.path / "res");
        fs::create_directories(root.path / "Script");
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // written out and closed before the executable reads it.
        std::ofstream(root.path / "example.html", std::ios::binary) << blocks[i].text;
        // Errors go to a file of their own, so they do not mix with the output being compared and
        // can be shown when the status is not 0.
        ShellRun run = runIn(root.path, quotedKwelbrix() + " --script example.html --root . 2>errors.txt");
        EXPECT_EQ(run.status, 0) << readFile(root.path / "errors.txt");
        // Newlines at the end are left out on both sides, because the text of a non-empty block
        // ends in one whether or not the script prints it.
        EXPECT_EQ(withoutFinalNewlines(run.out), withoutFinalNewlines(blocks[i + 1].text)) << blocks[i].text;
    }
    // Keeps the test from passing when the README's examples are no longer found, for instance
    // after a change of their info string.
    EXPECT_GE(examples, 12u);
}

// ---- shell commands ------------------------------------------------------------

// The lines of scripts/fresh-machine-check.sh that are not comments.
std::vector<std::string> freshMachineCommands() {
    std::vector<std::string> out;
    for (const std::string& line : linesOf(readFile(fs::path(KW_SOURCE_DIR) / "scripts/fresh-machine-check.sh"))) {
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] != '#') out.push_back(line);
    }
    return out;
}

// A command counts as covered when it appears anywhere in a line of the script, so the script may
// put other text before or after it.
bool runByFreshMachineCheck(const std::string& command, const std::vector<std::string>& checkLines) {
    for (const std::string& line : checkLines)
        if (line.find(command) != std::string::npos) return true;
    return false;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text. That lets the new text contain the old one, as
    // when "[Srv]\n" becomes "[Srv]\nrtt=...\n"; starting again at the same place would never end.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The demo site copied to work/site, on `port`.
void copyDemoSite(const fs::path& work, std::uint16_t port) {
    const fs::path site = fs::path(KW_SOURCE_DIR) / "site";
    // The folder has to exist before the loop, since a recursive copy creates the target folder
    // itself but not its parents.
    fs::create_directories(work / "site");
    for (const char* part : {"res", "Script", "task"})
        fs::copy(site / part, work / "site" / part, fs::copy_options::recursive);
    fs::create_directories(work / "site" / "data");
    std::string config = readFile(site / "SrvConfig.ini");
    // The port is changed only in the copy, so the test does not need the README's port to be free
    // and leaves the source tree as it was.
    config = replaced(config, "SrvPort=8833", "SrvPort=" + std::to_string(port));
    std::ofstream(work / "site" / "SrvConfig.ini", std::ios::binary) << config;
}

// Counts how often the start message occurs in out.txt. A file that does not exist yet reads as
// empty and gives 0, so this can be polled early.
size_t startsLogged(const fs::path& siteRoot) {
    std::string out = readFile(siteRoot / "out.txt");
    size_t n = 0;
    for (size_t at = 0; (at = out.find("Service is enabled", at)) != std::string::npos; ++at) ++n;
    return n;
}

// Takes the "sh" blocks in README order and sends each command one of three ways: left to the
// fresh-machine script, run here in a rewritten form, or reported as a failure. The server and its
// settings file are shared by all commands, so a later command sees what an earlier one changed.
TEST(ReadmeCommands, EveryShellCommandRunsHereOrInTheFreshMachineCheck) {
    const std::vector<FencedBlock> blocks = fencedBlocks(readme());
    const std::vector<std::string> checkLines = freshMachineCommands();
    const std::uint16_t port = kw::test_support::freeLoopbackPort();
    TempDir work("commands");
    copyDemoSite(work.path, port);
    const fs::path siteRoot = work.path / "site";
    std::unique_ptr<KwelbrixProcess> server;
    // `starts` is the number of service starts the log should show. It begins at 1 for the launch
    // of the process and grows by one with each restart command.
    size_t starts = 1, here = 0, fresh = 0;

    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].info != "sh") continue;
        std::vector<std::string> commands;
        for (const std::string& line : linesOf(blocks[i].text))
            if (!line.empty() && line[0] != '#') commands.push_back(line);
        // Output is compared only for a block with a single command; with several, the output
        // block could not be assigned to one of them.
        const bool hasOutput = commands.size() == 1 && i + 1 < blocks.size() && blocks[i + 1].info == "output";
        for (const std::string& command : commands) {
            SCOPED_TRACE("README.md line " + std::to_string(blocks[i].line) + ": " + command);
            std::string runnable;
            // Asked first, so a curl command that the script already covers is neither run here
            // nor starts the server.
            if (runByFreshMachineCheck(command, checkLines)) {
                ++fresh;
                continue;
            }
            if (command.starts_with("curl ")) {
                // Started by the first curl command and kept for the rest, because the restart
                // commands need one process whose log goes on growing.
                if (!server) server = std::make_unique<KwelbrixProcess>(KW_KWELBRIX_PATH, siteRoot);
                ASSERT_TRUE(server->connect(port)) << readFile(siteRoot / "out.txt");
                runnable = replaced(command, "localhost:8833", "127.0.0.1:" + std::to_string(port));
            } else if (command.starts_with("build/test/src/app/kwelbrix ")) {
                // Only the program path is exchanged. The text from the first space on, that space
                // included, is kept, so the arguments stay as the README shows them.
                runnable = quotedKwelbrix() + command.substr(command.find(' '));
            } else {
                ADD_FAILURE() << "neither run here nor by scripts/fresh-machine-check.sh";
                continue;
            }
            ++here;
            std::smatch token;
            // Searches the command as written in the README. `token` points into that string,
            // which outlives its use below.
            if (std::regex_search(command, token, std::regex(R"(/restart\?rtt=([A-Za-z0-9-]+))"))) {
                // The token the command sends, as the operator would set it: read per request.
                const fs::path config = siteRoot / "SrvConfig.ini";
                // The whole file is read before the next statement opens it for writing, which
                // empties it.
                std::string settings = replaced(readFile(config), "[Srv]\n", "[Srv]\nrtt=" + token[1].str() + "\n");
                std::ofstream(config, std::ios::binary) << settings;
            }
            // Runs in the folder above the site, so a relative path that begins with "site/"
            // reaches the copy. Error output is joined in, so it appears in the failure message
            // and in the comparison.
            ShellRun run = runIn(work.path, runnable + " 2>&1");
            EXPECT_EQ(run.status, 0) << run.out;
            if (hasOutput) {
                EXPECT_EQ(withoutFinalNewlines(run.out), withoutFinalNewlines(blocks[i + 1].text));
            }
            if (command.find("/restart?") != std::string::npos) {
                // The same process starts its service again before the next command.
                ++starts;
                // Waits at most 200 times 50 ms, about 10 seconds, and stops as soon as the log
                // shows the start.
                for (int t = 0; t < 200 && startsLogged(siteRoot) < starts; ++t) std::this_thread::sleep_for(50ms);
                // Equality also catches a service that started more often than asked: after the
                // first restart the log must show exactly 2.
                EXPECT_EQ(startsLogged(siteRoot), starts) << readFile(siteRoot / "out.txt");
            }
        }
    }
    EXPECT_GE(here, 10u);
    EXPECT_GE(fresh, 5u);
    // The server exists only if some curl command ran here, and the lines below use it without
    // another check.
    ASSERT_TRUE(server);
    auto reply = kw::test_support::exchangeOnce(port, kw::test_support::requestHead("/health"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // The value is a raw wait status, so it is taken apart with the wait macros: the process must
    // have exited by itself, with code 0.
    int status = server->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(siteRoot / "out.txt");
}

}  // namespace
}  // namespace kw::test
