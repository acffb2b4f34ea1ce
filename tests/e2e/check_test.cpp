// `kwelbrix --check` on a table of server roots, through the real executable:
// every finding line with its file, section and key, the exit status, and that
// the check leaves the root as it found it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kw::test {
namespace {

namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;

// A throwaway server root built from name and content pairs and removed again with the object.
// Names may contain folders, which are created on the way, and a later pair with the same name
// overwrites the earlier one.
struct Root {
    explicit Root(const Files& files) {
        std::random_device rd;
        path = fs::temp_directory_path() / ("kw-check-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        for (const auto& [name, content] : files) {
            fs::create_directories((path / name).parent_path());
            // The temporary stream closes at the end of this statement, so the content is written
            // out before the executable looks for it.
            std::ofstream(path / name, std::ios::binary) << content;
        }
        fs::create_directories(path);
    }
    ~Root() {
        std::error_code ec;
        // With an error code the removal reports failure instead of throwing, which in a
        // destructor would end the process.
        fs::remove_all(path, ec);
    }
    // Returns the raw bytes, or an empty string when the file is absent. The case without
    // SrvConfig.ini relies on that for its comparison before and after the run.
    std::string read(const std::string& name) const {
        std::ifstream in(path / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path path;
};

struct CheckRun {
    // Stays -1 when the pipe could not be opened or the command did not exit normally, so it
    // equals neither of the expected values, 0 and 1.
    int status = -1;
    std::vector<std::string> lines;
};

// Runs the executable through the shell and splits its combined standard output and error into
// lines. The single quotes keep blanks in paths intact, but neither path may itself contain a
// single quote.
CheckRun runCheck(const fs::path& root) {
    std::string command = "'" KW_KWELBRIX_PATH "' --check --root '" + root.string() + "' 2>&1";
    CheckRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    std::string out;
    char buf[4096];
    // Reads to the end of the output before pclose(), as closing early could stop the command
    // while it still writes.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    int raw = ::pclose(pipe);
    // pclose() gives a wait status, not the exit code: on Linux exit code 1 arrives as 256, and
    // WEXITSTATUS turns it back into 1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::istringstream lines(out);
    // The final newline adds no empty line here, so the last element is the last line printed,
    // which the tests take as the summary.
    for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
    return run;
}

// The paths here have to fit kCleanFiles, or the clean root gains findings: ca.pem, res, res/files
// and Script all exist there. The upload folder does not, and the check is expected to accept
// that. SslPort=0 keeps TLS off, so the absent SslKey raises nothing. The doubled backslashes are
// C++ escapes; the file itself holds ^api\.=.\Script, whose folder is written with a backslash.
const char kCleanConfig[] =
    "; every kind of setting, each with a value the server can use\n"
    "[Srv]\nSafeMode=0\nSaveLog=1\nStopOnDisconnect=1\nAF=0\nSrvPort=8833\nSrvAddr=127.0.0.1\nSslPort=0\nSslCert=ca."
    "pem\nCacheControl=60\nCodePage=936\n"
    "MaxConnections=100\nMaxConnectionsPerIP=0\nrtt=token\n"
    "[Database]\nPoolSize=4\n"
    "[HTTP]\nCABundle=./ca.pem\n"
    "[Hosts]\n*=./res\n/files=res/files\n"
    "[Script]\n^api\\.=.\\Script\n"
    "[Redirect]\nold\\.example=https://new.example\n"
    "[Upload]\n/upload=.\\upload\n"
    "[IndexPages]\nfirst=index.html\n"
    "[ContentTypes]\nhtml,htm=text/html\n"
    "[BlackList]\n1=^10\\.\n"
    "[TrustedProxies]\n1=^127\\.0\\.0\\.1$\n"
    "[Metrics]\nlocal=127\\.0\\.0\\.1\n";

// A root the check accepts in full. The two files under Script and the one under task are counted
// in the summary test, so adding or removing one changes the text expected there.
const Files kCleanFiles = {
    {"SrvConfig.ini", kCleanConfig},
    {"ca.pem", "certificates"},
    {"res/files/a.txt", "a"},
    {"Script/index.html", "<h1><? $n := 1; IF $n = 1 THEN 'one' ELSE 'other' ?></h1>"},
    {"Script/sub/page.html", "<? Include('index.html') ?> <? LowerCase('X') ?>"},
    {"task/every5.task",
     "<task>\n{\"Mode\":0,\"Time\":\"5\",\"Title\":\"tick\"}\n</task>\n<? FormatDateTime('yyyy', Now) ?>"},
};

// Returns the clean files with the extras laid over them: a matching name takes the new content in
// place, a new name is appended. Findings in such a case can then come only from the extras.
Files cleanWith(Files extra) {
    Files files = kCleanFiles;
    for (auto& f : extra) {
        bool replaced = false;
        for (auto& existing : files)
            if (existing.first == f.first) {
                existing.second = f.second;
                replaced = true;
            }
        if (!replaced) files.push_back(std::move(f));
    }
    return files;
}

// Builds a fresh root for each case, runs the check and compares the findings, the exit status,
// the summary and the unchanged configuration. Every assertion carries the case label, as all
// cases run in one test.
TEST(Check, FindsEachProblemWithItsPlace) {
    struct Case {
        const char* label;
        Files files;
        std::vector<std::string> findings;  // every line but the summary, in order
    };
    const Case cases[] = {
        {"a clean root", kCleanFiles, {}},
        {"no SrvConfig.ini at all", {{"Script/a.html", "<? 1 ?>"}}, {}},
        {"unknown keys and sections",
         {{"SrvConfig.ini",
           "stray=1\n[Srv]\nSrvPrt=8080\nsrvport=8080\n[srv]\nSRVPORT=1\n[Servr]\nSrvPort=1\n"
           "[Database]\nPoolSise=3\nnot a key\n"}},
         {"SrvConfig.ini:1: ignored line \"stray=1\": not a section, a key=value line or a comment",
          "SrvConfig.ini:3 [Srv] SrvPrt: unknown key",
          "SrvConfig.ini:6 [srv] SRVPORT: given again: the first value counts",
          "SrvConfig.ini:7 [Servr]: unknown section", "SrvConfig.ini:10 [Database] PoolSise: unknown key",
          "SrvConfig.ini:11 [Database]: ignored line \"not a key\": not a section, a key=value line or a comment"}},
        {"values the server cannot use",
         {{"SrvConfig.ini",
           "[Srv]\nSrvPort=70000\nAF=true\nCacheControl=1h\nCodePage=0\nMaxConnections=-1\n"
           "[Database]\nPoolWaitSeconds=0\n[HTTP]\nMaxResponseBytes=lots\n"
           "[Upload]\n/upload=./upload\n/second=./second\n[Srv]\nSrvAddr=localhost\nSslPort=https\nSslKey=tls/"
           "key.pem\n"}},
         {"SrvConfig.ini:2 [Srv] SrvPort: \"70000\" is not a port number (1 to 65535)",
          "SrvConfig.ini:3 [Srv] AF: \"true\" is not a whole number",
          "SrvConfig.ini:4 [Srv] CacheControl: \"1h\" is not a whole number",
          "SrvConfig.ini:5 [Srv] CodePage: \"0\" is not a code page number (1 to 99999)",
          "SrvConfig.ini:6 [Srv] MaxConnections: \"-1\" is not a whole number of 0 or more",
          "SrvConfig.ini:8 [Database] PoolWaitSeconds: \"0\" is not a whole number above 0",
          "SrvConfig.ini:10 [HTTP] MaxResponseBytes: \"lots\" is not a whole number above 0",
          "SrvConfig.ini:13 [Upload] /second: ignored: only the first line of the section is used",
          "SrvConfig.ini:15 [Srv] SrvAddr: \"localhost\" is not an IPv4 address",
          "SrvConfig.ini:16 [Srv] SslPort: \"https\" is not empty, 0 (off) or a port number (1 to 65535)",
          "SrvConfig.ini:17 [Srv] SslKey: the file \"tls/key.pem\" does not exist"}},
        {"a session store that is none",
         {{"SrvConfig.ini", "[Session]\nStore=disk\nAddress=localhost:6379\nLockMs=0\n"}},
         {"SrvConfig.ini:2 [Session] Store: \"disk\" is not empty, memory or redis",
          "SrvConfig.ini:4 [Session] LockMs: \"0\" is not a whole number above 0"}},
        {"a TLS port without its certificate",
         {{"SrvConfig.ini", "[Srv]\nSslPort=8443\nSslKey=\n"}},
         {"SrvConfig.ini:2 [Srv] SslPort: SslCert must name a file when SslPort is set",
          "SrvConfig.ini:2 [Srv] SslPort: SslKey must name a file when SslPort is set"}},
        {"patterns that do not compile",
         {{"SrvConfig.ini",
           "[Script]\n(api=./Script\n[Redirect]\n*old=https://new\n[BlackList]\n1=[10\n"
           "[TrustedProxies]\nfront=^127\\.0\\.0\\.1$\nback=10\\.(\n[Metrics]\n1=10\\.0\\.5\\.\\d+)\n"}},
         {"SrvConfig.ini:2 [Script] (api: the pattern \"(api\" does not compile: "
          "missing closing parenthesis at offset 4",
          "SrvConfig.ini:4 [Redirect] *old: the pattern \"*old\" does not compile: quantifier does not follow a "
          "repeatable item at offset 0",
          "SrvConfig.ini:6 [BlackList] 1: the pattern \"[10\" does not compile: missing terminating ] for character "
          "class at offset 3",
          "SrvConfig.ini:9 [TrustedProxies] back: the pattern \"10\\.(\" does not compile: missing closing parenthesis "
          "at offset 5",
          "SrvConfig.ini:11 [Metrics] 1: the pattern \"10\\.0\\.5\\.\\d+)\" does not compile: "
          "unmatched closing parenthesis at offset 13"}},
        {"folders and files that do not exist",
         {{"SrvConfig.ini",
           "[Hosts]\n*=./res\n/pics=./pictures\n[Script]\n.*=./scripts\n[HTTP]\nCaptchaFont=fonts/x.ttf\n"},
          {"res/a.txt", "a"}},
         {"SrvConfig.ini:3 [Hosts] /pics: the folder \"./pictures\" does not exist",
          "SrvConfig.ini:5 [Script] .*: the folder \"./scripts\" does not exist",
          "SrvConfig.ini:7 [HTTP] CaptchaFont: the file \"fonts/x.ttf\" does not exist"}},
        {"the settings of several instances",
         {{"SrvConfig.ini",
           "[Database]\nExportFolder=shared/exports\n[Task]\nLeader=etcd\nLeaseSeconds=0\nLeaseTime=3\n"}},
         {"SrvConfig.ini:2 [Database] ExportFolder: the folder \"shared/exports\" does not exist",
          "SrvConfig.ini:4 [Task] Leader: \"etcd\" is not empty, redis or pg",
          "SrvConfig.ini:5 [Task] LeaseSeconds: \"0\" is not a whole number above 0",
          "SrvConfig.ini:6 [Task] LeaseTime: unknown key"}},
        {"scripts that do not compile",
         cleanWith({{"Script/sub/bad.html", "<html>\n<body>\n<? Nope(1) ?>\n"},
                    {"Script/open.html", "text <? IF 1 THEN 2 END ?>"}}),
         {"Script/open.html: [1:21] EKwScript compiling open.html: \"IF\" statement: \"ELSE\" or \";\" expected",
          "Script/sub/bad.html: [3:8] EKwScript compiling bad.html: KW Function \"Nope\" not found in FunctionGroup."}},
        {"task files that do not load or compile",
         cleanWith({{"task/broken.task", "<task>{\"Mode\":0,\"Time\":\"5\"}</task>\n<? $x := ?>"},
                    {"task/notes.txt", "no header here"},
                    {"task/nightly/bad-header.task", "<task>{Mode:4}</task><? 1 ?>"},
                    {"task/often.task", "<task>{\"Mode\":0,\"Time\":\"5s\"}</task>"},
                    {"task/nightly/late.task", "<task>{\"Mode\":4,\"Time\":\"23:30:00\"}</task>"}}),
         {"task/broken.task: [2:12] EKwScript compiling broken.task: Command separator or script closing expected",
          "task/notes.txt: not a task file: no <task>...</task> header",
          "task/often.task: Time \"5s\" is not a whole number of seconds: the task never runs",
          "task/nightly/late.task: Time \"23:30:00\" is not of the form HHnnss (digits): the task never runs",
          "task/nightly/bad-header.task: the task header is not a JSON object (loading stops here): "
          "JSON Error @1: String opening\" expected --- Found     Mode:4}"}},
    };
    for (const Case& c : cases) {
        Root root(c.files);
        std::string configBefore = root.read("SrvConfig.ini");
        CheckRun run = runCheck(root.path);
        // back() below needs at least one line. A failure here leaves the whole test, so the cases
        // after it do not run.
        ASSERT_FALSE(run.lines.empty()) << c.label;
        std::string summary = run.lines.back();
        run.lines.pop_back();
        std::vector<std::string> sorted = run.lines, expected = c.findings;
        // Files of one folder come in the order the file system lists them.
        std::sort(sorted.begin(), sorted.end());
        // Both lists are sorted, so the test fixes which findings appear and how many times, not
        // their order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected) << c.label;
        EXPECT_EQ(run.status, c.findings.empty() ? 0 : 1) << c.label << "\n" << summary;
        EXPECT_EQ(summary.rfind("kwelbrix --check: " + root.path.string() + ": ", 0), 0u) << c.label << "\n" << summary;
        if (c.findings.empty()) {
            EXPECT_TRUE(summary.ends_with(": no problems")) << c.label << "\n" << summary;
        } else {
            // The number has to agree with the table: the TLS case lists two findings, so its
            // summary must end in ": 2 problems".
            EXPECT_TRUE(summary.ends_with(": " + std::to_string(c.findings.size()) +
                                          (c.findings.size() == 1 ? " problem" : " problems")))
                << c.label << "\n"
                << summary;
        }
        EXPECT_EQ(root.read("SrvConfig.ini"), configBefore) << c.label << ": the check wrote SrvConfig.ini";
    }
}

// Pins the full text of the summary: Script/index.html and Script/sub/page.html make 2 scripts,
// and task/every5.task is the 1 task file. The files ca.pem and res/files/a.txt appear in no
// count.
TEST(Check, SummaryCountsWhatWasChecked) {
    Root root(kCleanFiles);
    CheckRun run = runCheck(root.path);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0],
              "kwelbrix --check: " + root.path.string() + ": SrvConfig.ini, 2 scripts, 1 task file: no problems");
    EXPECT_EQ(run.status, 0);
}

// The demo server root the README's run command serves passes its own check.
TEST(Check, TheDemoSiteIsClean) {
    CheckRun run = runCheck(KW_SITE_DIR);
    // A clean run prints the summary alone. On failure the message shows the first line printed,
    // and the test for an empty list keeps lines[0] from being read when there is none.
    ASSERT_EQ(run.lines.size(), 1u) << (run.lines.empty() ? "" : run.lines[0]);
    EXPECT_TRUE(run.lines[0].ends_with(": no problems")) << run.lines[0];
    EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace kw::test
