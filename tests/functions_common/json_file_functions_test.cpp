/*
 * Runs the JSON and file functions against a temporary server root and checks both the returned
 * value and what is left on disk. Paths given to the functions start at the server, as in
 * /up/a.txt, while the tests reach the same files directly through root_.up() and root_.res().
 * Answers that need no follow-up are rows judged by checkCase; sequences that pass one result to
 * the next call use invoke. Within a test the rows share one folder tree, so their order can
 * matter.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "call_table.hpp"
#include "kw/host/ansi_codepage.hpp"

namespace kw::functions::testing {
namespace {

namespace fs = std::filesystem;
using kw::values::kw_Boolean;
using kw::values::kw_DateTime;
using kw::values::kw_LargeInt;
using kw::values::kw_Record;
using kw::values::kw_Text;

// GoogleTest builds a new fixture object for each test, so every test has its own root_ and may
// reuse file names.
class JsonFunctions : public ::testing::Test {
protected:
    TempServerRoot root_;
};

TEST_F(JsonFunctions, Table) {
    const char* toRecordError =
        "ES:JsonToRecord:Parameter error! format:jsontorecord(json); "
        "example:jsontorecord('{\"name\": \"Vevudod\",\"sex\": \"male\"}');";
    const char* recordToJsonError =
        "ES:RecordToJson:Parameter error! format:recordtojson(record); "
        "example:recordtojson(jsontorecord('{\"name\": \"Vevudod\",\"sex\": \"male\"}'));";
    // JsonCheck answers F for an array, for text after the object and for empty text, but raises
    // when the argument is not a text at all. RecordToJson wants a record, so JSON text is
    // refused. An empty file name and a missing argument have different messages, and JsonSave
    // does not create missing folders: it reports the system's reason.
    std::vector<CallCase> cases{
        {"JsonCheck", {T(R"({"a":1})")}, Expect::Text, "T", kw_Boolean},
        {"JsonCheck", {T("[1,2]")}, Expect::Text, "F", kw_Boolean},
        {"JsonCheck", {T(R"({"a":1} x)")}, Expect::Text, "F"},
        {"JsonCheck", {T("")}, Expect::Text, "F"},
        {"JsonCheck",
         {I(5)},
         Expect::Error,
         "ES:JsonCheck:Parameter error! format:jsoncheck(json); example:jsoncheck('{\"a\":\"b\"}');"},
        {"JsonToRecord",
         {T(R"({"a":1,"b":[1,2],"c":{"d":null}})")},
         Expect::Json,
         R"({"a":1,"b":[1,2],"c":{"d":null}})",
         kw_Record},
        {"JsonToRecord", {I(1)}, Expect::Error, toRecordError},
        {"JsonToRecord", {T("")}, Expect::Error, "ES:JsonToRecord:JSON Error @0: Tag   {   missing"},
        {"JsonToRecord",
         {T("[1]")},
         Expect::Error,
         "ES:JsonToRecord:JSON Error @0: Tag   {   expected --- Found     [1]"},
        {"RecordToJson", {T("{}")}, Expect::Error, recordToJsonError},
        {"JsonRead", {T("/up/missing.json")}, Expect::Error, "ES:JsonRead:File not found /up/missing.json"},
        {"JsonRead", {T("")}, Expect::Error, "ES:JsonRead:Json file name is invalid!"},
        {"JsonRead",
         {},
         Expect::Error,
         "ES:JsonRead:Parameter error! format:jsonread(filename); example:jsonread('/up/data.json');"},
        {"JsonSave", {T("{}"), T("")}, Expect::Error, "ES:JsonSave:Invalid file name!"},
        {"JsonSave",
         {T("{}")},
         Expect::Error,
         "ES:JsonSave:Parameter error! format:jsonsave(filename); example:jsonsave('{\"a\":\"b\"}','/up/data.json');"},
        {"JsonSave",
         {T("{}"), T("/up/nodir/a.json")},
         Expect::Error,
         "ES:JsonSave:Cannot create file \"/up/nodir/a.json\". No such file or directory"},
    };
    // A failed row ends only its own checkCase call, so one run reports every wrong row.
    for (const CallCase& c : cases) checkCase(c);
}

TEST_F(JsonFunctions, ParseErrorsAreWrappedOnce) {
    Outcome o = invoke(u"JsonToRecord", {T("")});
    ASSERT_TRUE(o.raised);
    // rfind with position 0 can match only at the start of the message, so this tests the prefix
    // without searching the rest.
    EXPECT_EQ(o.error.rfind("ES:JsonToRecord:JSON Error @0", 0), 0u) << o.error;
    // The search starts behind the first ES:, so a hit would mean the error had been wrapped a
    // second time on its way out.
    EXPECT_EQ(o.error.find("ES:", 3), std::string::npos) << o.error;
    // Text after a complete object is an error too, and carries the same prefix.
    EXPECT_EQ(invoke(u"JsonToRecord", {T("{} x")}).error.rfind("ES:JsonToRecord:", 0), 0u);
}

// Keys and values are both escaped, as lower-case hexadecimal UTF-16 units: 张 is U+5F20 and é is
// U+00E9.
TEST_F(JsonFunctions, RecordToJsonEscapesNonAscii) {
    Outcome rec = invoke(u"JsonToRecord", {T(R"({"张":"é"})")});
    ASSERT_FALSE(rec.raised) << rec.error;
    Outcome o = invoke(u"RecordToJson", {rec.value});
    EXPECT_EQ(o.text(), R"({"\u5f20":"\u00e9"})");
    EXPECT_EQ(o.value.kind(), kw_Text);
}

// Follows one record through all four functions: text to record, record to escaped JSON, JSON to
// file, and file back to a record. The sample mixes integers, a fraction, escapes, a list and
// Chinese text, so a loss at any step shows in the last comparison.
TEST_F(JsonFunctions, SaveThenReadGivesTheSameRecord) {
    Outcome rec = invoke(u"JsonToRecord", {T(R"({"name":"张三","n":12,"f":1.5,"q":"say \"hi\"\n","list":[1,"x"]})")});
    Outcome json = invoke(u"RecordToJson", {rec.value});
    Outcome saved = invoke(u"JsonSave", {json.value, T("/up/a.json")});
    ASSERT_FALSE(saved.raised) << saved.error;
    EXPECT_EQ(saved.text(), "T");
    // Non-ASCII characters are stored as themselves, the other escapes stay.
    EXPECT_EQ(readText(root_.up() / "a.json"), R"({"name":"张三","n":12,"f":1.5,"q":"say \"hi\"\n","list":[1,"x"]})");
    Outcome back = invoke(u"JsonRead", {T("/up/a.json")});
    ASSERT_FALSE(back.raised) << back.error;
    // Compared as JSON because the two records come from separate calls.
    EXPECT_EQ(back.json(), rec.json());
    EXPECT_EQ(back.value.kind(), kw_Record);
}

// Under the default code page (UTF-8) letters outside GBK and emoji reach the file
// as themselves; a site set to 936 gets "?" for each, as GBK cannot hold them.
TEST_F(JsonFunctions, SaveKeepsEveryLetterUnderTheDefaultCodePage) {
    Outcome rec = invoke(u"JsonToRecord", {T(R"({"t":"ë ö 😀"})")});
    Outcome json = invoke(u"RecordToJson", {rec.value});
    // The emoji U+1F600 lies outside the 16-bit range, so it is written as the surrogate pair
    // d83d, de00. JsonSave has to join the pair again before it encodes the character.
    ASSERT_EQ(json.text(), R"({"t":"\u00eb \u00f6 \ud83d\ude00"})");
    ASSERT_FALSE(invoke(u"JsonSave", {json.value, T("/up/utf8.json")}).raised);
    EXPECT_EQ(readText(root_.up() / "utf8.json"), R"({"t":"ë ö 😀"})");
    EXPECT_EQ(invoke(u"JsonRead", {T("/up/utf8.json")}).json(), rec.json());

    // Switched only after the UTF-8 checks, which rely on the default. The same JSON is then saved
    // again; the emoji gives one question mark, not two, so the pair is converted as a single
    // character.
    kw::server::setAnsiCodePage(936);
    ASSERT_FALSE(invoke(u"JsonSave", {json.value, T("/up/gbk.json")}).raised);
    EXPECT_EQ(readText(root_.up() / "gbk.json"), R"({"t":"? ? ?"})");
}

// A byte order mark and broken JSON give the same short message, without the parser's position
// that JsonToRecord reports. The last file has the content of the first without its three leading
// bytes, which shows that the mark alone causes the refusal.
TEST_F(JsonFunctions, ReadRefusesAByteOrderMark) {
    writeText(root_.up() / "bom.json", "\xEF\xBB\xBF{\"a\":1}");
    EXPECT_EQ(invoke(u"JsonRead", {T("/up/bom.json")}).error, "ES:JsonRead:Json format error!");
    writeText(root_.up() / "bad.json", "{\"a\":");
    EXPECT_EQ(invoke(u"JsonRead", {T("/up/bad.json")}).error, "ES:JsonRead:Json format error!");
    writeText(root_.up() / "ok.json", "{\"a\":1}");
    EXPECT_EQ(invoke(u"JsonRead", {T("\\up\\ok.json")}).json(), "{\"a\":1}");  // "\" reads as "/"
}

class FileFunctions : public ::testing::Test {
protected:
    // The tests below count on this tree: a.txt has 5 bytes, sub is a folder that is not empty,
    // and index.html in the resource folder is what a listing without a path finds. A file added
    // here also changes the expected listings.
    void SetUp() override {
        writeText(root_.up() / "a.txt", "hello");
        writeText(root_.up() / "sub" / "b.txt", "b");
        writeText(root_.up() / "empty.txt", "");
        writeText(root_.res() / "index.html", "<p>");
    }
    TempServerRoot root_;
};

// A missing argument or file is an ordinary answer here, not an error. FileSize gives -1 for a
// missing file, which keeps it apart from an empty one with 0, and the time functions give a date
// value whose text is empty. SetUp puts a.txt only in up, so the T for /up/../a.txt means the dots
// did not lead out of that folder.
TEST_F(FileFunctions, PredicatesAndMeasures) {
    // FormatCapacity divides by 1000, not 1024, and keeps at most two decimals: 1536000 is 1.536
    // million and reads 1.54 MB. Negative amounts stay in bytes. A missing or unreadable argument
    // gives a bare 0 without a unit, while a text holding a number is accepted.
    std::vector<CallCase> cases{
        {"FileExists", {T("")}, Expect::Text, "F", kw_Boolean},
        {"FileExists", {}, Expect::Text, "F", kw_Boolean},
        {"FileExists", {T("/up/a.txt")}, Expect::Text, "T"},
        {"FileExists", {T("/up/../a.txt")}, Expect::Text, "T"},
        {"FileExists", {T("\\up\\a.txt")}, Expect::Text, "T"},
        {"FileExists", {T("/up/sub")}, Expect::Text, "F"},
        {"FileExists", {T("/up/"), T("a.txt")}, Expect::Text, "T"},  // whole-argument text
        {"DirectoryExists", {T("/up/sub")}, Expect::Text, "T"},
        {"DirectoryExists", {T("/up/a.txt")}, Expect::Text, "F"},
        {"DirectoryExists", {T("/up")}, Expect::Text, "T"},
        {"FileSize", {T("/up/a.txt")}, Expect::Text, "5", kw_LargeInt},
        {"FileSize", {T("/up/empty.txt")}, Expect::Text, "0"},
        {"FileSize", {T("/up/missing.txt")}, Expect::Text, "-1", kw_LargeInt},
        {"FileSize", {T("")}, Expect::Text, "-1"},
        {"FileDateTime", {T("/up/missing.txt")}, Expect::Text, "", kw_DateTime},
        {"DirDateTime", {T("/up/missing")}, Expect::Text, "", kw_DateTime},
        {"FormatCapacity", {I(1500)}, Expect::Text, "1.5 KB", kw_Text},
        {"FormatCapacity", {I(1536000)}, Expect::Text, "1.54 MB"},
        {"FormatCapacity", {I(999)}, Expect::Text, "999 B"},
        {"FormatCapacity", {I(0)}, Expect::Text, "0 B"},
        {"FormatCapacity", {I(-5)}, Expect::Text, "-5 B"},
        {"FormatCapacity", {I(3000000000000LL)}, Expect::Text, "3 TB"},
        {"FormatCapacity", {}, Expect::Text, "0"},
        {"FormatCapacity", {T("abc")}, Expect::Text, "0"},
        {"FormatCapacity", {T("2000")}, Expect::Text, "2 KB"},
    };
    for (const CallCase& c : cases) checkCase(c);
}

TEST_F(FileFunctions, ChangesOnDisk) {
    // These rows change the disk and must stay in order. The first MakeDir creates the folder, so
    // the second answers F, and RemoveDir then repeats the pattern. MakeDir creates one level
    // only, so /up/x/y fails while x is missing. CopyFile wants exactly two arguments and replaces
    // an existing target.
    std::vector<CallCase> cases{
        {"MakeDir", {T("/up/new")}, Expect::Text, "T", kw_Boolean},
        {"MakeDir", {T("/up/new")}, Expect::Text, "F"},
        {"MakeDir", {T("/up/x/y")}, Expect::Text, "F"},
        {"MakeDir", {T("")}, Expect::Text, "F"},
        {"RemoveDir", {T("/up/sub")}, Expect::Text, "F"},  // not empty
        {"RemoveDir", {T("/up/new")}, Expect::Text, "T"},
        {"RemoveDir", {T("/up/new")}, Expect::Text, "F"},
        {"CopyFile", {T("/up/a.txt")}, Expect::Text, "F", kw_Boolean},
        {"CopyFile", {}, Expect::Text, "F"},
        {"CopyFile", {T("/up/a.txt"), T("/up/c.txt"), T("/up/d.txt")}, Expect::Text, "F"},
        {"CopyFile", {T("/up/missing.txt"), T("/up/c.txt")}, Expect::Text, "F"},
        {"CopyFile", {T("/up/a.txt"), T("/up/c.txt")}, Expect::Text, "T"},
        {"CopyFile", {T("/up/sub/b.txt"), T("/up/c.txt")}, Expect::Text, "T"},  // replaces
        {"DeleteFile", {T("/up/sub")}, Expect::Text, "F"},
        {"DeleteFile", {T("/up/empty.txt")}, Expect::Text, "T"},
        {"DeleteFile", {T("/up/empty.txt")}, Expect::Text, "F"},
    };
    for (const CallCase& c : cases) checkCase(c);
    // The answer T alone would not show a replacement. c.txt first received hello from a.txt, so
    // finding b proves that the second copy took its place.
    EXPECT_EQ(readText(root_.up() / "c.txt"), "b");
    EXPECT_FALSE(fs::exists(root_.up() / "empty.txt"));
}

// CopyFile and JsonSave replace whole files: a link at the target leads to the
// file that is replaced, CopyFile gives the copy the source's permission bits and
// refuses to copy a file onto itself, JsonSave keeps an existing file's bits, and
// no temporary is left in the folder.
TEST_F(FileFunctions, CopyAndSaveReplaceWholeFilesThroughLinks) {
    const fs::path up = root_.up();
    writeText(up / "sub" / "real.txt", "old");
    // Source and target get different bits on purpose, 0740 for a.txt and 0600 for real.txt;
    // otherwise the check after the copy could not tell whose bits were kept.
    fs::permissions(up / "sub" / "real.txt", fs::perms::owner_read | fs::perms::owner_write);
    // A relative link target is resolved from the folder holding the link, so this leads to
    // up/sub/real.txt whatever the working directory is.
    fs::create_symlink("sub/real.txt", up / "link.txt");
    fs::permissions(up / "a.txt", fs::perms::owner_all | fs::perms::group_read);
    EXPECT_EQ(invoke(u"CopyFile", {T("/up/a.txt"), T("/up/link.txt")}).text(), "T");
    // Renaming a finished temporary onto the link's own name would replace the link with a plain
    // file. is_symlink looks at the link itself, while status and reading go through to its
    // target.
    EXPECT_TRUE(fs::is_symlink(up / "link.txt"));
    EXPECT_EQ(readText(up / "sub" / "real.txt"), "hello");
    EXPECT_EQ(fs::status(up / "sub" / "real.txt").permissions(), fs::perms::owner_all | fs::perms::group_read);
    EXPECT_EQ(invoke(u"CopyFile", {T("/up/a.txt"), T("/up/a.txt")}).text(), "F");
    // The link leads to the source file, so this is a copy onto itself under another name;
    // comparing the two path texts would not notice it.
    EXPECT_EQ(invoke(u"CopyFile", {T("/up/sub/real.txt"), T("/up/link.txt")}).text(), "F");
    EXPECT_EQ(invoke(u"CopyFile", {T("/up/a.txt"), T("/up/sub")}).text(), "F");
    // Opening a file for writing before the refusal would have emptied it, so its content is read
    // again after the copy onto itself.
    EXPECT_EQ(readText(up / "a.txt"), "hello");

    // The copy left 0740 on the target. Setting 0600 again gives JsonSave bits that differ both
    // from those and from the usual default of a new file, so the later check shows they were
    // kept.
    fs::permissions(up / "sub" / "real.txt", fs::perms::owner_read | fs::perms::owner_write);
    Outcome saved = invoke(u"JsonSave", {T("{\"k\":1}"), T("/up/link.txt")});
    ASSERT_FALSE(saved.raised) << saved.error;
    EXPECT_TRUE(fs::is_symlink(up / "link.txt"));
    EXPECT_EQ(readText(up / "sub" / "real.txt"), "{\"k\":1}");
    EXPECT_EQ(fs::status(up / "sub" / "real.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // A temporary left beside the real file would appear as a third name. The folder is read in no
    // fixed order, hence the sort before comparing.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(up / "sub")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "real.txt"}));
}

// File times come back in local time, like Now, and in steps of two seconds. The five seconds
// allowed cover that step and the time between creating the file and asking.
TEST_F(FileFunctions, TimesAreLocalAndWhole) {
    Outcome f = invoke(u"FileDateTime", {T("/up/a.txt")});
    Outcome now = invoke(u"Now");
    EXPECT_EQ(f.value.kind(), kw_DateTime);
    EXPECT_NEAR(f.value.GetDateTime(), now.value.GetDateTime(), 5.0 / 86400);
    double seconds = f.value.GetDateTime() * 86400;
    // A day has an even number of seconds, so the total is even exactly when the seconds of the
    // clock time are. Rounding first removes the noise of the day fraction, and the next check
    // makes sure that the rounding hid nothing larger.
    EXPECT_NEAR(std::fmod(std::round(seconds), 2.0), 0.0, 1e-9);
    EXPECT_NEAR(seconds, std::round(seconds), 1e-3);
    Outcome d = invoke(u"DirDateTime", {T("/up/sub")});
    EXPECT_EQ(d.value.kind(), kw_DateTime);
    EXPECT_NEAR(d.value.GetDateTime(), now.value.GetDateTime(), 5.0 / 86400);
}

TEST_F(FileFunctions, Listings) {
    const char* listError = "ES:GetFileList:Parameter error! format:getfilelist(path); example:getfilelist('/');";
    // GetFileList goes down into subfolders, GetDirFile stays at the top level and GetDirList
    // names only folders. The path may lack its leading slash or end with one; the results have
    // the same form either way. A missing folder gives an empty list, and no argument lists the
    // resource folder with paths starting at its root.
    std::vector<CallCase> cases{
        {"GetFileList", {T("/up")}, Expect::Json, R"({"r":["/up/a.txt","/up/empty.txt","/up/sub/b.txt"]})", kw_Record},
        {"GetFileList", {T("up/")}, Expect::Json, R"({"r":["/up/a.txt","/up/empty.txt","/up/sub/b.txt"]})"},
        {"GetDirFile", {T("/up")}, Expect::Json, R"({"r":["/up/a.txt","/up/empty.txt"]})"},
        {"GetDirList", {T("/up")}, Expect::Json, R"({"r":["/up/sub"]})"},
        {"GetDirList", {T("/up/none")}, Expect::Json, R"({"r":[]})"},
        {"GetFileList", {}, Expect::Json, R"({"r":["/index.html"]})"},
        {"GetFileList", {I(5)}, Expect::Error, listError},
        {"GetDirList",
         {I(5)},
         Expect::Error,
         "ES:GetDirList:Parameter error! format:getdirlist(path); example:getdirlist('/');"},
    };
    // Error rows go to checkCase unchanged; only lists need sorting before they can be compared.
    for (CallCase& c : cases) {
        if (c.expect != Expect::Json) {
            checkCase(c);
            continue;
        }
        // Listing order is the folder's; compare sorted.
        Outcome o = invoke(kw::values::u16(c.name), c.args);
        ASSERT_FALSE(o.raised) << c << o.error;
        const kw::values::TKwArray* r = o.value.asRecord()->GetArray(u"r");
        std::vector<std::string> got;
        for (const Value& v : r->items()) got.push_back(kw::values::utf16ToUtf8(v.GetText()));
        std::sort(got.begin(), got.end());
        // Puts the sorted names back into the JSON form of the table: the first gets only a quote
        // in front, later ones a comma as well. The names are not escaped, so paths used here must
        // hold no quotes or backslashes.
        std::string joined = "{\"r\":[";
        for (size_t i = 0; i < got.size(); ++i) joined += (i ? ",\"" : "\"") + got[i] + "\"";
        EXPECT_EQ(joined + "]}", c.expected) << c;
    }
}

// Builds a small archive from name and content pairs. ASSERT needs a void function and returns
// from this one only. Names must not be empty, because the last character decides the kind of
// entry: a slash at the end makes a folder.
void writeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, data] : entries) {
        if (name.back() == '/') {
            zip_dir_add(z, name.c_str(), 0);
        } else {
            // libzip does not copy this buffer, and the final 0 says it must not free it either.
            // The data is read in zip_close, so the loop binds to the caller's strings by
            // reference instead of making copies that would end with each turn.
            zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), 0);
        }
    }
    // The archive is written only here; before this call the entries are just queued.
    ASSERT_EQ(zip_close(z), 0);
}

TEST_F(FileFunctions, UnZip) {
    // Holds one folder entry and two files, which are the numbers in the success message. The last
    // name points to the parent of the target folder.
    std::vector<std::pair<std::string, std::string>> entries{{"docs/", ""}, {"docs/x.txt", "x"}, {"../evil.txt", "e"}};
    writeZip(root_.up() / "abc.zip", entries);
    writeText(root_.up() / "fake.zip", "not a zip");
    const char* unzipError =
        "ES:UnZip:Parameter error! format:unzip(filename,path); example:unzip('/up/abc.zip','/up');";
    // Each error row spoils one argument: empty, missing, not an archive, or of the wrong type.
    // fake.zip exists, so its message differs from that of a missing file.
    std::vector<CallCase> cases{
        {"UnZip",
         {T("/up/abc.zip"), T("/up/sub")},
         Expect::Text,
         R"({"result":"success","msg":"/up/abc.zip Extract to /up/sub,contain 1 directories 2 files."})",
         kw_Text},
        {"UnZip", {T(""), T("/up")}, Expect::Error, "ES:UnZip:Undefined zip file name!"},
        {"UnZip", {T("/up/none.zip"), T("/up")}, Expect::Error, "ES:UnZip:No zip file found /up/none.zip"},
        {"UnZip", {T("/up/fake.zip"), T("/up")}, Expect::Error, "ES:UnZip:Invalid zip file/up/fake.zip"},
        {"UnZip", {T("/up/abc.zip"), T("")}, Expect::Error, "ES:UnZip:Undefined decompression path!"},
        {"UnZip",
         {T("/up/abc.zip"), T("/up/nowhere")},
         Expect::Error,
         "ES:UnZip:The decompression path is invalid /up/nowhere"},
        {"UnZip", {T("/up/abc.zip")}, Expect::Error, unzipError},
        {"UnZip", {T("/up/abc.zip"), I(1)}, Expect::Error, unzipError},
    };
    for (const CallCase& c : cases) checkCase(c);
    // Relies on the first row having extracted into /up/sub.
    EXPECT_EQ(readText(root_.up() / "sub" / "docs" / "x.txt"), "x");
    // From /up/sub one step up is /up. Neither that folder nor the root above it may have received
    // the file.
    EXPECT_FALSE(fs::exists(root_.up() / "evil.txt"));
    EXPECT_FALSE(fs::exists(root_.root() / "evil.txt"));
}

}  // namespace
}  // namespace kw::functions::testing
