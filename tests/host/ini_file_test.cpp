/*
 * Checks reading and rewriting of INI files through IniFile, mostly with tables of cases that each
 * put their text into a new temporary folder. The read tables fix how sections, keys, numbers and
 * switches are found and what happens when they are missing or malformed. The write table compares
 * the whole file byte for byte, so a change to any unrelated line shows up. The remaining tests
 * cover what the tables cannot: missing files and folders, reading back a write, permissions and
 * symbolic links.
 */
#include "kw/host/ini_file.hpp"

#include <gtest/gtest.h>

#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"
#include "temp_dir.hpp"

namespace kw::server {
namespace {

using testing::TempDir;
using values::u16;

struct ReadCase {
    const char* name;
    std::string file;
    std::u16string section, key;
    // No value means the key was not found, which differs from a key that is present with empty
    // text.
    std::optional<std::u16string> expected;
};

class IniReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniReadTest, ReadsValue) {
    TempDir dir;
    IniFile ini(dir.write("a.ini", GetParam().file));
    EXPECT_EQ(ini.readValue(GetParam().section, GetParam().key), GetParam().expected);
}

// Section and key names match without regard to case, and the first of two equal keys wins. A line
// is split at its first equals sign, so A=b=c gives b=c, and a line without one is skipped. The
// UTF-16 text needs its explicit length because it holds zero bytes: 2 for the mark and 8 units of
// 2 bytes make 18.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadTest,
    ::testing::Values(ReadCase{"plain", "[Srv]\nSrvPort=80\n", u"Srv", u"SrvPort", u"80"},
                      ReadCase{"key_case", "[Srv]\nsrvport=80\n", u"Srv", u"SRVPORT", u"80"},
                      ReadCase{"section_case", "[srv]\nA=1\n", u"SRV", u"a", u"1"},
                      ReadCase{"first_wins", "[Srv]\nA=1\nA=2\n", u"Srv", u"A", u"1"},
                      ReadCase{"blanks_trimmed", "[ Srv ]\n  A  =  x y  \r\n", u"Srv", u"A", u"x y"},
                      ReadCase{"crlf", "[Srv]\r\nA=1\r\n", u"Srv", u"A", u"1"},
                      ReadCase{"semicolon_comment", "[Srv]\n;A=1\nA=2\n", u"Srv", u"A", u"2"},
                      ReadCase{"hash_comment", "[Srv]\n  #A=1\n", u"Srv", u"A", std::nullopt},
                      ReadCase{"other_section", "[X]\nA=1\n[Srv]\nB=2\n", u"Srv", u"A", std::nullopt},
                      ReadCase{"before_any_section", "A=1\n[Srv]\n", u"Srv", u"A", std::nullopt},
                      ReadCase{"line_without_eq", "[Srv]\nA\nA=3\n", u"Srv", u"A", u"3"},
                      ReadCase{"value_with_eq", "[Srv]\nA=b=c\n", u"Srv", u"A", u"b=c"},
                      ReadCase{"empty_value", "[Srv]\nA=\n", u"Srv", u"A", u""},
                      ReadCase{"repeated_section", "[Srv]\nA=1\n[X]\n[Srv]\nB=2\n", u"Srv", u"B", u"2"},
                      ReadCase{"utf8_bom", "\xEF\xBB\xBF[Srv]\nA=\xE4\xB8\xAD\n", u"Srv", u"A", u"中"},
                      ReadCase{"utf16_bom", std::string("\xFF\xFE[\0S\0]\0\n\0A\0=\0-\x4e\n\0", 18), u"S", u"A", u"中"},
                      ReadCase{"missing_close_bracket", "[Srv\nA=1\n", u"Srv", u"A", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniFile, MissingFileHasNoKeys) {
    TempDir dir;
    IniFile ini(dir / "none.ini");
    EXPECT_EQ(ini.readString(u"Srv", u"A", u"def"), u"def");
    EXPECT_TRUE(ini.readSectionLines(u"Srv").empty());
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(dir / "none.ini"));
}

struct NumberCase {
    std::string value;
    int64_t integer;  // readInteger with default 7
    bool boolean;     // readBool with default true
};

class IniNumberTest : public ::testing::TestWithParam<NumberCase> {};

// The defaults are chosen to show a failed parse: 7 appears in no input, and the text "true"
// yields true only because it is not an integer and the default applies. Any integer other than 0
// switches on, -5 included.
TEST_P(IniNumberTest, IntegersAndSwitches) {
    TempDir dir;
    IniFile ini(dir.write("a.ini", "[Srv]\nN=" + GetParam().value + "\n"));
    EXPECT_EQ(ini.readInteger(u"Srv", u"N", 7), GetParam().integer) << GetParam().value;
    EXPECT_EQ(ini.readBool(u"Srv", u"N", true), GetParam().boolean) << GetParam().value;
}

// The whole trimmed text must be a decimal integer, so 1.5, 0x10 and a lone sign fall back to the
// default. Both ends of the 64-bit range are accepted; one above the top gives the default 7
// instead of wrapping round.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniNumberTest,
    ::testing::Values(NumberCase{"0", 0, false}, NumberCase{"1", 1, true}, NumberCase{"-5", -5, true},
                      NumberCase{"+12", 12, true}, NumberCase{" 42 ", 42, true}, NumberCase{"true", 7, true},
                      NumberCase{"1.5", 7, true}, NumberCase{"", 7, true}, NumberCase{"0x10", 7, true},
                      NumberCase{"-", 7, true}, NumberCase{"9223372036854775807", INT64_MAX, true},
                      NumberCase{"9223372036854775808", 7, true}, NumberCase{"-9223372036854775808", INT64_MIN, true}));

TEST(IniFile, SectionLinesInFileOrderFirstKeyWins) {
    TempDir dir;
    IniFile ini(dir.write("a.ini", "[Hosts]\n b = two \n;c=x\na=1\nB=dup\nnoeq\n[Other]\nz=9\n"));
    // Blanks around the equals sign go, so " b = two " becomes b=two. B=dup is dropped because b
    // was already seen, and noeq because it has no equals sign.
    EXPECT_EQ(ini.readSectionLines(u"hosts"), (std::vector<std::u16string>{u"b=two", u"a=1"}));
    EXPECT_EQ(ini.readSectionValues(u"Hosts"), (std::vector<std::u16string>{u"two", u"1"}));
    EXPECT_TRUE(ini.readSectionLines(u"Missing").empty());
}

struct WriteCase {
    const char* name;
    std::string before;
    std::u16string section, key, value;
    std::string after;
};

class IniWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWriteTest, KeepsEveryOtherByte) {
    TempDir dir;
    auto file = dir / "a.ini";
    // An empty starting text means that no file is made, so the write itself has to create it.
    if (!GetParam().before.empty()) dir.write("a.ini", GetParam().before);
    IniFile(file).writeString(GetParam().section, GetParam().key, GetParam().value);
    EXPECT_EQ(TempDir::readFile(file), GetParam().after);
}

// A replacement keeps the key's spelling and all up to the equals sign: "SafeMode = 0" becomes
// "SafeMode =1". A new key goes after the last line of its section that is not blank, so B=1 lands
// above the empty line before [Hosts]. It takes the line ending the file already uses, and a
// missing section is added at the end of the file, after closing an unfinished last line.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWriteTest,
    ::testing::Values(
        WriteCase{"replace", "; top\n[Srv]\nSafeMode = 0\nX=1\n", u"Srv", u"safemode", u"1",
                  "; top\n[Srv]\nSafeMode =1\nX=1\n"},
        WriteCase{"replace_first_only", "[Srv]\nA=0\nA=5\n", u"Srv", u"A", u"1", "[Srv]\nA=1\nA=5\n"},
        WriteCase{"add_to_section", "[Srv]\nA=0\n\n[Hosts]\n*=res\n", u"Srv", u"B", u"1",
                  "[Srv]\nA=0\nB=1\n\n[Hosts]\n*=res\n"},
        WriteCase{"add_to_empty_section", "[Srv]\n[Hosts]\n", u"Srv", u"B", u"1", "[Srv]\nB=1\n[Hosts]\n"},
        WriteCase{"append_section", "[Hosts]\n*=res", u"Srv", u"AF", u"0", "[Hosts]\n*=res\n[Srv]\nAF=0\n"},
        WriteCase{"crlf_kept", "[Srv]\r\nA=0\r\n", u"Srv", u"B", u"1", "[Srv]\r\nA=0\r\nB=1\r\n"},
        // A last line that stops at a bare CR is ended before anything goes after it.
        WriteCase{"append_after_bare_cr", "[Hosts]\n*=res\r", u"Srv", u"AF", u"0", "[Hosts]\n*=res\r\n[Srv]\nAF=0\n"},
        WriteCase{"add_after_bare_cr", "[Srv]\nA=0\r", u"Srv", u"B", u"1", "[Srv]\nA=0\r\nB=1\n"},
        WriteCase{"new_file", "", u"Srv", u"SafeMode", u"1", "[Srv]\nSafeMode=1\n"},
        WriteCase{"bom_kept", "\xEF\xBB\xBF[Srv]\nA=0\n", u"Srv", u"A", u"\u00e9", "\xEF\xBB\xBF[Srv]\nA=\xC3\xA9\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniFile, WriteThenReadBack) {
    TempDir dir;
    IniFile ini(dir / "a.ini");
    ini.writeBool(u"Srv", u"AF", false);
    // The default is the opposite of the value written, so a lost write would be noticed.
    EXPECT_FALSE(ini.readBool(u"Srv", u"AF", true));
    ini.writeBool(u"Srv", u"AF", true);
    EXPECT_EQ(ini.readString(u"Srv", u"AF", u""), u"1");
}

TEST(IniFile, RewriteKeepsPermissionsAndSymbolicLinks) {
    TempDir dir;
    auto real = dir.write("conf/real.ini", "[Srv]\nA=0\n");
    // Owner-only access makes it visible if a rewrite leaves the file with other permissions.
    std::filesystem::permissions(real, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_symlink(real, dir / "link.ini");
    // The write goes through the link: the target gets the new text and the link must not be
    // replaced by a plain file.
    IniFile(dir / "link.ini").writeBool(u"Srv", u"A", true);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.ini"));
    EXPECT_EQ(TempDir::readFile(real), "[Srv]\nA=1\n");
    EXPECT_EQ(std::filesystem::status(real).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "conf"), {}), 1);  // no temporary left
}

TEST(IniFile, WriteIntoMissingFolderFails) {
    TempDir dir;
    IniFile ini(dir / "no" / "such" / "a.ini");
    // Writing creates a missing file but not missing folders; the error reaches the caller as a
    // KwError.
    EXPECT_THROW(ini.writeBool(u"Srv", u"AF", true), values::KwError);
}

}  // namespace
}  // namespace kw::server
