/*
 * Checks that files are written whole or not at all. The data goes to a temporary in the target's
 * folder and gets its name only at the end, either replacing what is there or taking the first
 * free numbered name. Tests compare the folder's entries before and after, so a forgotten
 * temporary shows up as an extra name. Failures are provoked with bad targets, a file size limit
 * and a tiny file system, and must report the step and the system error. Most tests run twice,
 * once for each kind of temporary.
 */
#include "kw/host/file_writer.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kw/test_support/tiny_mount.hpp"
#include "temp_dir.hpp"

namespace kw::server {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> out;
    // Hidden files are listed too, which is how a leftover temporary would be noticed.
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Directory order is not fixed; sorting makes the lists comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// The iterator's own descriptor is counted as well. It is there in each call, so it cancels out
// when two counts are compared.
std::size_t openDescriptors() { return std::size_t(std::distance(fs::directory_iterator("/proc/self/fd"), {})); }

// Bytes that tell which writer made them and how long they should be.
std::string content(const std::string& tag, std::size_t size) {
    // Each piece names its own offset, so lost or shifted bytes show: tag "big" and size 8 give
    // "big:0;bi".
    std::string out;
    while (out.size() < size) out += tag + ":" + std::to_string(out.size()) + ";";
    out.resize(size);
    return out;
}

mode_t permissions(const fs::path& p) {
    struct stat st {};
    // lstat looks at a link itself instead of the file it names.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky.
    return st.st_mode & 07777;
}

// Every test runs with both kinds of temporary: unnamed (O_TMPFILE, the usual
// one here) and the named fallback of file systems without unnamed files.
class FileWriterTest : public ::testing::TestWithParam<bool> {
protected:
    FileWriteOptions options(FileWriteOptions o = {}) const {
        // Tests pass their options through here; a write that did not would use the same kind of
        // temporary in both runs.
        o.namedTemporary = GetParam();
        return o;
    }
    TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(Temporaries, FileWriterTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "named" : "unnamed"; });

TEST_P(FileWriterTest, WritesAndReplacesWholeFiles) {
    const fs::path target = dir / "a.txt";
    writeFileAtomically(target, "first version", options());
    EXPECT_EQ(TempDir::readFile(target), "first version");
    writeFileAtomically(target, "second", options());
    EXPECT_EQ(TempDir::readFile(target), "second");
    // Empty content still replaces the old file and leaves one of length 0.
    writeFileAtomically(target, "", options());
    EXPECT_EQ(TempDir::readFile(target), "");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.txt"});
}

TEST_P(FileWriterTest, ModesAndLinks) {
    // The mask is fixed so that the expected bits do not depend on the environment. It would turn
    // 0664 into 0644, which is how exactMode shows its effect.
    const mode_t oldMask = ::umask(022);
    writeFileAtomically(dir / "plain", "x", options());
    writeFileAtomically(dir / "exact", "x", options({.mode = 0664, .exactMode = true}));
    ::umask(oldMask);
    EXPECT_EQ(permissions(dir / "plain"), 0644u);
    EXPECT_EQ(permissions(dir / "exact"), 0664u);

    // keepMode: the existing file's bits win over mode.
    const fs::path real = dir.write("conf/real.json", "old");
    // The file gets 0600 while the write below asks for 0644, so the result tells which of the two
    // won.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(real, dir / "link.json");
    writeFileAtomically(dir / "link.json", "through",
                        options({.mode = 0644, .exactMode = true, .throughLink = true, .keepMode = true}));
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(TempDir::readFile(real), "through");
    EXPECT_EQ(permissions(real), 0600u);
    // No temporary is left in the folder of the real file, which is not the folder of the link.
    EXPECT_EQ(entries(dir / "conf"), std::vector<std::string>{"real.json"});

    // Without throughLink the link itself gives way; the file it named stays.
    writeFileAtomically(dir / "link.json", "instead", options());
    EXPECT_FALSE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(TempDir::readFile(dir / "link.json"), "instead");
    EXPECT_EQ(TempDir::readFile(real), "through");
}

// Limits the size of files this process writes while it lives (EFBIG instead of
// the signal that would end the process).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignoring the signal must come before the limit takes effect, or an oversized write would
        // end the process.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted before the old handler returns, so the two are never in force together.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    void (*oldHandler_)(int);
};

TEST_P(FileWriterTest, FailuresLeaveTheFolderAsItWas) {
    dir.write("keep.txt", "kept");
    dir.write("taken/inside", "x");  // a folder that no file can replace
    const std::vector<std::string> before = entries(dir.path());
    const std::size_t descriptors = openDescriptors();
    struct Case {
        const char* name;
        fs::path target;
        std::size_t size;
        FileWriteStep step;
        int error;
    };
    // The first three targets fail before any data is written, the folder in the way only when the
    // finished file is to get its name. The last one writes 65536 bytes against a limit of 4096.
    const Case cases[] = {
        {"missing folder", dir / "missing" / "a.txt", 10, FileWriteStep::create, ENOENT},
        {"folder form", dir.path() / "sub/", 10, FileWriteStep::create, EISDIR},
        {"dot dot", dir / "..", 10, FileWriteStep::create, EISDIR},
        {"folder in the way", dir / "taken", 10, FileWriteStep::place, EISDIR},
        {"over the size limit", dir / "keep.txt", 1 << 16, FileWriteStep::write, EFBIG},
    };
    for (const Case& c : cases) {
        for (bool freeName : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (freeName ? " (free name)" : ""));
            if (freeName && c.step == FileWriteStep::place) continue;  // "taken_2" would be free
            // Lives for one attempt only, since the limit holds for the whole process. The cases
            // with 10 bytes stay below it.
            FileSizeLimit limit(4096);
            try {
                const std::string bytes = content(c.name, c.size);
                if (freeName) writeFileUnderFreeName(c.target, bytes, options());
                else writeFileAtomically(c.target, bytes, options());
                ADD_FAILURE() << "no error";
            } catch (const FileWriteError& e) {
                EXPECT_EQ(e.step(), c.step);
                EXPECT_EQ(e.error(), c.error) << e.what();
                // The error names the target as the caller gave it, not the temporary.
                EXPECT_EQ(e.target(), c.target);
                EXPECT_EQ(e.reason(), std::strerror(c.error));
            }
        }
        EXPECT_EQ(entries(dir.path()), before) << c.name;
        EXPECT_EQ(TempDir::readFile(dir / "keep.txt"), "kept");
    }
    // Failed writes must close their descriptors too; a leak would add up over the cases.
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_P(FileWriterTest, StreamingWriterCommitsOrLeavesNothing) {
    dir.write("big.bin", "old");
    const std::string piece = content("piece", 100000);
    {
        // Leaves its scope without a commit, so its 2000000 bytes must vanish and the old file
        // stay.
        FileWriter dropped(dir / "big.bin", options());
        for (int i = 0; i < 20; ++i) dropped.append(piece);
        EXPECT_EQ(TempDir::readFile(dir / "big.bin"), "old");  // the name still holds the old file
    }
    FileWriter abandoned(dir / "new.bin", options());
    abandoned.append(piece);
    abandoned.abandon();
    EXPECT_FALSE(abandoned.open());
    // An abandoned writer refuses more data with an error instead of dropping it quietly.
    EXPECT_THROW(abandoned.append(piece), FileWriteError);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"big.bin"});

    FileWriter writer(dir / "big.bin", options());
    for (int i = 0; i < 20; ++i) writer.append(piece);
    EXPECT_EQ(writer.commit(), dir / "big.bin");
    EXPECT_FALSE(writer.open());
    EXPECT_EQ(fs::file_size(dir / "big.bin"), 20 * piece.size());
    // The last 100000 bytes, from offset 1900000 on, must be the piece again, so size and order
    // are both right.
    EXPECT_EQ(TempDir::readFile(dir / "big.bin").substr(19 * piece.size()), piece);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"big.bin"});
}

TEST(NumberedName, GoesBeforeTheLastExtensionOfTheFileName) {
    struct Row {
        fs::path target;
        int n;
        fs::path want;
    };
    // Number 1 is the plain name. A dot in a folder name does not count, nor does the leading dot
    // of a hidden file, while a dot at the very end counts as an empty extension.
    const Row table[] = {
        {"up/report.csv", 1, "up/report.csv"},
        {"up/report.csv", 2, "up/report_2.csv"},
        {"a/b.c/report.tar.gz", 3, "a/b.c/report.tar_3.gz"},
        {"a/b.c/README", 2, "a/b.c/README_2"},
        {"up/.profile", 2, "up/.profile_2"},
        {"name.", 12, "name_12."},
        {"x.png", 10000, "x_10000.png"},
    };
    for (const Row& r : table) EXPECT_EQ(numberedName(r.target, r.n), r.want) << r.target;
}

// Writers racing for one name in a folder with a dot in its name: each gets its
// own name, each file is whole, and nothing else is left.
TEST_P(FileWriterTest, FreeNamesUnderConcurrency) {
    // 6 threads with 4 files each compete for 24 names.
    constexpr int kThreads = 6, kEach = 4;
    for (const char* name : {"report.csv", "NOTES"}) {
        SCOPED_TRACE(name);
        const fs::path folder = dir / (std::string("out.d-") + name);
        fs::create_directory(folder);
        std::mutex mutex;
        std::map<fs::path, std::string> written;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    // Each writer has its own tag and each thread its own length, from 30000 to
                    // 34885 bytes, so mixed or cut content cannot pass for another writer's.
                    std::string bytes = content("t" + std::to_string(t) + "." + std::to_string(i), 30000 + 977 * t);
                    // Called outside the lock so that the writers really race; the lock guards
                    // only the map.
                    fs::path taken = writeFileUnderFreeName(folder / name, bytes, options());
                    std::lock_guard lock(mutex);
                    // emplace reports false if the path is already there, that is, if two writers
                    // got the same name.
                    EXPECT_TRUE(written.emplace(taken, std::move(bytes)).second) << taken << " given twice";
                }
            });
        }
        for (auto& th : threads) th.join();
        std::set<std::string> want;
        // The numbers have to run from 1 to 24 without a gap, so a lost race must not use up a
        // name.
        for (int n = 1; n <= kThreads * kEach; ++n) want.insert(numberedName(name, n).string());
        const std::vector<std::string> present = entries(folder);
        EXPECT_EQ(std::set<std::string>(present.begin(), present.end()), want);
        EXPECT_EQ(present.size(), want.size());
        // Compared inside EXPECT_TRUE so that a failure prints the path and not two texts of 30
        // KB.
        for (const auto& [path, bytes] : written) EXPECT_TRUE(TempDir::readFile(path) == bytes) << path;
    }
}

TEST_P(FileWriterTest, FreeNameNeverReplaces) {
    dir.write("a.txt", "one");
    dir.write("a_2.txt", "two");
    // A check that follows links would find nothing here and take the name for free.
    fs::create_symlink("nowhere", dir / "a_3.txt");  // a dangling link is taken too
    EXPECT_EQ(writeFileUnderFreeName(dir / "a.txt", "four", options()), dir / "a_4.txt");
    // With no file of that name, the plain name is used without a number.
    EXPECT_EQ(writeFileUnderFreeName(dir / "b.txt", "b", options()), dir / "b.txt");
    EXPECT_EQ(TempDir::readFile(dir / "a.txt"), "one");
    EXPECT_EQ(TempDir::readFile(dir / "a_2.txt"), "two");
    EXPECT_EQ(TempDir::readFile(dir / "a_4.txt"), "four");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.txt", "a_2.txt", "a_3.txt", "a_4.txt", "b.txt"}));
}

// A full file system: a tmpfs of a few pages, mounted where the process may
// (as root); elsewhere the test is skipped.
class TinyFileSystem : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running.
        if (!disk_.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk_.reason();
    }
    TempDir dir_;
    // The order of members matters: the mount point lies inside dir_, so the folder must exist
    // before the disk is set up and must go after it.
    kw::test_support::TinyMount disk_{dir_ / "tiny.fs", "64k"};
    const fs::path& mountPoint_ = disk_.path();
};

INSTANTIATE_TEST_SUITE_P(Temporaries, TinyFileSystem, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "named" : "unnamed"; });

TEST_P(TinyFileSystem, NoSpaceLeavesNothing) {
    const FileWriteOptions options{.namedTemporary = GetParam()};
    writeFileAtomically(mountPoint_ / "small.txt", "fits", options);
    // 1 MiB cannot fit on a disk of 64 KB, so the write fails partway.
    const std::string tooBig = content("big", 1 << 20);
    try {
        writeFileAtomically(mountPoint_ / "small.txt", tooBig, options);
        ADD_FAILURE() << "no error";
    } catch (const FileWriteError& e) {
        EXPECT_EQ(e.step(), FileWriteStep::write);
        EXPECT_EQ(e.error(), ENOSPC);
    }
    EXPECT_THROW(writeFileUnderFreeName(mountPoint_ / "small.txt", tooBig, options), FileWriteError);
    // After two failed writes the first file is alone again, with neither a temporary nor a
    // numbered name beside it.
    EXPECT_EQ(entries(mountPoint_), std::vector<std::string>{"small.txt"});
    EXPECT_EQ(TempDir::readFile(mountPoint_ / "small.txt"), "fits");
    // The space came back: a second file fits again.
    EXPECT_EQ(writeFileUnderFreeName(mountPoint_ / "small.txt", "again", options), mountPoint_ / "small_2.txt");
}

// What a crash left of writers on a file system without unnamed files goes at
// start; everything else stays.
TEST(LeftTemporaries, OnlyTheWritersNamedTemporariesAreRemoved) {
    TempDir dir;
    // The pattern is .kw-, 16 hex digits and .tmp. One of the two lies in a subfolder, so the
    // search has to go deeper than the top.
    for (const char* name : {".kw-0123456789abcdef.tmp", "20261218/.kw-fedcba9876543210.tmp"})
        dir.write(name, "partial");
    // Near misses: a g among the hex digits, too few digits, no prefix, an ordinary file, and a
    // further extension after .tmp.
    const std::vector<std::string> kept = {".kw-0123456789abcdeg.tmp", ".kw-12.tmp", "a.tmp", "20261218/photo.png",
                                           "20261218/.kw-0123456789abcdef.tmp.png"};
    for (const auto& name : kept) dir.write(name, "kept");
    EXPECT_EQ(removeLeftTemporaries(dir.path()), 2);
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_FALSE(fs::exists(dir / ".kw-0123456789abcdef.tmp"));
    EXPECT_FALSE(fs::exists(dir / "20261218/.kw-fedcba9876543210.tmp"));
    // A folder that does not exist counts as having nothing to remove and raises no error.
    EXPECT_EQ(removeLeftTemporaries(dir / "missing"), 0);
}

}  // namespace
}  // namespace kw::server
