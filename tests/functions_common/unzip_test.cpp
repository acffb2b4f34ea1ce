/*
 * Checks archive extraction by building small zip files, unpacking them into a temporary folder
 * and looking at what is on disk. Archives are written directly with libzip, which allows names
 * and link entries that ordinary tools would not store; some tests then damage the finished bytes.
 * The fixture gives each test a destination two levels down with a neighbouring folder, so files
 * that leave the destination can be noticed. Failures are told apart by exception type or message,
 * and two tests also check which earlier files remain.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kw/functions/common/unzip.hpp"
#include "kw/values/error.hpp"
#include "zip_library.hpp"

namespace kw::functions {
namespace {

namespace fs = std::filesystem;

// A name ending in a slash makes a folder entry unless a mode is given. For a link entry, data
// holds the link's target.
struct Entry {
    std::string name;
    std::string data;
    uint32_t unixMode = 0;  // 0: default attributes
};

// Writes a zip archive with the given entries (names stored exactly as given).
void writeZip(const fs::path& path, const std::vector<Entry>& entries) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // A failed assertion returns from this helper only, not from the calling test. These macros
    // also need a function without a result, so the helper must stay void.
    ASSERT_NE(z, nullptr);
    for (const Entry& e : entries) {
        zip_int64_t idx;
        bool folder = !e.name.empty() && e.name.back() == '/';
        // A folder name with a mode takes the other branch, because a folder entry has no data and
        // could not carry a link target.
        if (folder && e.unixMode == 0) {
            idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // The buffer outlives zip_close because entries is held by the caller.
            zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
            idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        }
        ASSERT_GE(idx, 0) << e.name << ": " << zip_strerror(z);
        // Unix modes sit in the upper 16 bits of the attributes: 0120777, a symbolic link, is
        // 0xA1FF and becomes 0xA1FF0000.
        if (e.unixMode) zip_file_set_external_attributes(z, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX, e.unixMode << 16);
    }
    // libzip reads the sources and writes the archive only now, so most write errors show up here.
    ASSERT_EQ(zip_close(z), 0);
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path below dir (recursively), relative, sorted.
std::vector<std::string> treeOf(const fs::path& dir) {
    // Directory iteration has no fixed order, so the paths are sorted to keep comparisons stable.
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

class UnzipTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests running in parallel apart; a folder left by an
        // earlier run with the same id is removed first.
        base_ = fs::temp_directory_path() / ("kw_unzip_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        // base/outside is a sibling of the destination base/site/dest: nothing may land there.
        fs::create_directories(base_ / "site" / "dest");
        fs::create_directories(base_ / "outside");
        dest_ = base_ / "site" / "dest";
        zip_ = base_ / "a.zip";
    }
    void TearDown() override { fs::remove_all(base_); }

    // Covers both levels above the destination: a name climbing one step would land in site, one
    // climbing two in the base folder. The test must have written a.zip, since the list expects
    // it.
    void expectNothingOutsideDest() {
        EXPECT_TRUE(treeOf(base_ / "outside").empty());
        std::vector<std::string> top;
        for (auto& e : fs::directory_iterator(base_)) top.push_back(e.path().filename().string());
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (std::vector<std::string>{"a.zip", "outside", "site"}));
        std::vector<std::string> site;
        for (auto& e : fs::directory_iterator(base_ / "site")) site.push_back(e.path().filename().string());
        EXPECT_EQ(site, (std::vector<std::string>{"dest"}));
    }

    fs::path base_, dest_, zip_;
};

TEST_F(UnzipTest, ExtractsFoldersAndFiles) {
    std::vector<Entry> entries{{"docs/", ""}, {"docs/x.txt", "xx"}, {"a.txt", "hello"}, {"deep/er/b.txt", "b"}};
    writeZip(zip_, entries);
    fs::create_directories(dest_);
    { std::ofstream(dest_ / "a.txt") << "old content, longer"; }
    // The existing a.txt is longer than its new content, so a file that was overwritten without
    // being cut would keep a visible tail.
    UnzipCounts c = extractZip(zip_, dest_);
    EXPECT_EQ(c.entries, 4);
    // Only the entry "docs/" counts as a folder; deep/er is created on the way to its file and not
    // counted.
    EXPECT_EQ(c.folders, 1);
    EXPECT_EQ(c.written, 3);
    EXPECT_EQ(c.skipped, 0);
    EXPECT_EQ(readFile(dest_ / "docs/x.txt"), "xx");
    EXPECT_EQ(readFile(dest_ / "a.txt"), "hello");  // replaced
    EXPECT_EQ(readFile(dest_ / "deep/er/b.txt"), "b");
}

TEST_F(UnzipTest, HostileNamesAndLinksAreSkipped) {
    // Names are judged by where they lead, not by containing "..": ok/../b.txt stays inside and is
    // written as b.txt, while ok/../../up.txt climbs out and is skipped. Backslashes and a drive
    // letter do not get through either. Link entries are never created as links.
    std::vector<Entry> entries{
        {"../escape.txt", "e"},
        {"/abs.txt", "a"},
        {"ok/../../up.txt", "u"},
        {"win\\..\\..\\bs.txt", "w"},
        {"C:/drive.txt", "d"},
        {"../outside/x.txt", "o"},
        {"link", "/etc/passwd", 0120777},
        {"ok/a.txt", "fine"},
        {"ok/../b.txt", "inside"},
        {"dirlink/", "../../outside", 0120777},
        {"dirlink/y.txt", "y"},
    };
    writeZip(zip_, entries);
    UnzipCounts c = extractZip(zip_, dest_);
    EXPECT_EQ(c.written, 3);  // ok/a.txt, b.txt, and dirlink/y.txt as a plain folder below dest
    EXPECT_EQ(readFile(dest_ / "ok/a.txt"), "fine");
    EXPECT_EQ(readFile(dest_ / "b.txt"), "inside");
    // Asks about the link itself; exists() follows links and would miss one whose target is
    // absent.
    EXPECT_FALSE(fs::is_symlink(dest_ / "link"));
    EXPECT_FALSE(fs::exists(dest_ / "link"));
    EXPECT_FALSE(fs::is_symlink(dest_ / "dirlink"));
    expectNothingOutsideDest();
}

TEST_F(UnzipTest, LinksAlreadyInTheDestinationAreNotFollowed) {
    fs::create_directory_symlink(base_ / "outside", dest_ / "evil");
    // The target does not exist, so writing through the link would create it in the outside
    // folder, where the last check would find it.
    fs::create_symlink(base_ / "outside" / "target.txt", dest_ / "file.txt");
    writeZip(zip_, {{"evil/x.txt", "x"}, {"file.txt", "f"}});
    UnzipCounts c = extractZip(zip_, dest_);
    EXPECT_EQ(c.written, 0);
    EXPECT_EQ(c.skipped, 2);
    EXPECT_TRUE(treeOf(base_ / "outside").empty());
}

TEST_F(UnzipTest, NotAZipArchive) {
    { std::ofstream(zip_) << "this is not an archive at all"; }
    EXPECT_THROW(extractZip(zip_, dest_), InvalidZipArchive);
}

TEST_F(UnzipTest, CorruptCentralDirectory) {
    writeZip(zip_, {{"a.txt", std::string(1000, 'a')}, {"b.txt", "b"}});
    std::string bytes = readFile(zip_);
    // Damage the central directory (it sits after the entries' data).
    size_t cd = bytes.find("PK\x01\x02");
    ASSERT_NE(cd, std::string::npos);
    // The four signature bytes are kept and the 36 after them overwritten, so the directory is
    // still found but its fields make no sense.
    for (size_t i = cd + 4; i < cd + 40 && i < bytes.size(); ++i) bytes[i] = char(0xFF);
    { std::ofstream(zip_, std::ios::binary) << bytes; }
    EXPECT_THROW(extractZip(zip_, dest_), InvalidZipArchive);
    // A truncated archive as well.
    { std::ofstream(zip_, std::ios::binary) << bytes.substr(0, bytes.size() / 2); }
    EXPECT_THROW(extractZip(zip_, dest_), InvalidZipArchive);
    expectNothingOutsideDest();
}

TEST_F(UnzipTest, DamagedEntryDataFailsWithTheReason) {
    // Random bytes hardly compress, so the stored data is long enough for the damage below to fall
    // inside it. The fixed seed keeps the archive the same in each run.
    std::mt19937 rng(7);
    std::string noise(20000, '\0');
    for (char& ch : noise) ch = char(rng());
    writeZip(zip_, {{"first.txt", "ok"}, {"noise.bin", noise + std::string(20000, 'z')}});
    std::string bytes = readFile(zip_);
    // The first occurrence is the name in front of the entry's own data, as the central directory
    // comes later. An offset of 200 is past that header, and XOR with a non-zero value changes
    // each byte.
    size_t second = bytes.find("noise.bin");
    ASSERT_NE(second, std::string::npos);
    for (size_t i = second + 200; i < second + 400; ++i) bytes[i] = char(bytes[i] ^ 0x5A);
    { std::ofstream(zip_, std::ios::binary) << bytes; }
    try {
        extractZip(zip_, dest_);
        FAIL() << "no error";
    } catch (const kw::values::KwError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Can not read noise.bin: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(readFile(dest_ / "first.txt"), "ok");  // what came before stays
}

TEST_F(UnzipTest, SmallArchiveExpandingTo100MegabytesOfZeros) {
    const size_t size = size_t(100) << 20;
    {
        // The inner block frees the 100 megabytes before extraction starts.
        std::string zeros(size, '\0');
        writeZip(zip_, {{"zeros.bin", zeros}});
    }
    EXPECT_LT(fs::file_size(zip_), size_t(1) << 20);
    UnzipCounts c = extractZip(zip_, dest_);
    EXPECT_EQ(c.written, 1);
    EXPECT_EQ(fs::file_size(dest_ / "zeros.bin"), size);
}

TEST_F(UnzipTest, TotalSizeCap) {
    writeZip(zip_, {{"a.bin", std::string(300000, '\0')}, {"b.bin", std::string(300000, '\0')}});
    UnzipLimits limits;
    // The first file's 300000 bytes fit, but the second would bring the total to 600000. The cap
    // applies across entries, and the file already finished stays.
    limits.maxTotalBytes = 400000;
    try {
        extractZip(zip_, dest_, limits);
        FAIL() << "no error";
    } catch (const kw::values::KwError& e) {
        EXPECT_STREQ(e.what(), "The archive expands beyond 400000 bytes");
    }
    EXPECT_EQ(fs::file_size(dest_ / "a.bin"), 300000u);
}

TEST_F(UnzipTest, WithoutLibzipNothingIsWritten) {
    writeZip(zip_, {{"a.txt", "a"}});
    {
        // Swaps the library's file name until the block ends; the extraction after the block shows
        // that the failed load is not remembered. The archive is written beforehand, with libzip
        // called directly.
        kw::server::LibraryFileForTesting missing(zipLibrary(), "libkw-missing.so.4");
        try {
            extractZip(zip_, dest_);
            FAIL() << "no error";
        } catch (const kw::server::LibraryUnavailable& e) {
            EXPECT_STREQ(e.what(),
                         "libzip is not available: libkw-missing.so.4: cannot open shared object file: No such file or "
                         "directory");
        }
        EXPECT_TRUE(treeOf(dest_).empty());
    }
    EXPECT_EQ(extractZip(zip_, dest_).written, 1);
}

}  // namespace
}  // namespace kw::functions
