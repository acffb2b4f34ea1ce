/*
 * Checks when ScriptCache reuses a compiled result and when it compiles again, with plain strings
 * as results so that they can be compared with the file's text. Counters in the compile callbacks
 * show whether a call was answered from the cache. The tests change files on disk between calls,
 * let compiling or reading fail, fill the cache to its limit and read from several threads.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <thread>

#include "kw/server/pages/script_cache.hpp"

namespace fs = std::filesystem;
using kw::server::ScriptCache;

namespace {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("kw-cache-test-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Writing to an existing name truncates that file and keeps its inode; a test that needs a new
    // inode has to rename another file over it.
    fs::path file(const std::string& name, const std::string& content) const {
        std::ofstream(path_ / name, std::ios::binary | std::ios::trunc) << content;
        return path_ / name;
    }

private:
    fs::path path_;
};

// "Compiles" by copying the text and counts how often it ran.
struct CountingCompiler {
    int runs = 0;
    // The returned function counts through this, so the compiler object must outlive it. Functions
    // from separate fn() calls share the one counter.
    ScriptCache<std::string>::Compile fn() {
        return [this](const std::string& bytes) {
            ++runs;
            return std::make_shared<const std::string>("compiled:" + bytes);
        };
    }
};

TEST(ScriptCache, CompilesOncePerFileVersion) {
    TempDir dir;
    ScriptCache<std::string> cache;
    CountingCompiler c;
    fs::path f = dir.file("a.html", "one");
    EXPECT_EQ(*cache.get(f, c.fn()), "compiled:one");
    EXPECT_EQ(*cache.get(f, c.fn()), "compiled:one");
    EXPECT_EQ(c.runs, 1);

    // Same size, new content: the modification time tells them apart.
    struct stat before {};
    ::stat(f.c_str(), &before);
    dir.file("a.html", "two");
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    // One nanosecond is enough to differ. The modulo keeps the value in the range utimensat
    // accepts: 999999999 becomes 0, which is earlier but still another time.
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ::utimensat(AT_FDCWD, f.c_str(), times, 0);
    EXPECT_EQ(*cache.get(f, c.fn()), "compiled:two");
    EXPECT_EQ(c.runs, 2);

    // Same modification time, other size.
    dir.file("a.html", "three");
    ::utimensat(AT_FDCWD, f.c_str(), times, 0);
    EXPECT_EQ(*cache.get(f, c.fn()), "compiled:three");

    // Replaced by another file (new inode) with the old content and time.
    fs::path g = dir.file("b.html", "two");
    ::utimensat(AT_FDCWD, g.c_str(), times, 0);
    // A rename keeps the inode and the modification time of b.html, so the path now leads to a
    // different file of the same size and time as the "two" version.
    fs::rename(g, f);
    EXPECT_EQ(*cache.get(f, c.fn()), "compiled:two");
    // One compile each for "one", "two", "three" and the replacement: the earlier result for "two"
    // is not brought back.
    EXPECT_EQ(c.runs, 4);
}

TEST(ScriptCache, FailedCompilesAreNotKept) {
    TempDir dir;
    ScriptCache<std::string> cache;
    fs::path f = dir.file("bad.html", "x");
    int runs = 0;
    // The return type is spelled out because the body only throws; it would otherwise be deduced
    // as void and not fit Compile.
    auto failing = [&](const std::string&) -> ScriptCache<std::string>::Ptr {
        ++runs;
        throw std::runtime_error("compile error");
    };
    EXPECT_THROW(cache.get(f, failing), std::runtime_error);
    EXPECT_THROW(cache.get(f, failing), std::runtime_error);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(cache.size(), 0u);
}

TEST(ScriptCache, MissingFilesAndFoldersThrow) {
    TempDir dir;
    ScriptCache<std::string> cache;
    CountingCompiler c;
    EXPECT_THROW(cache.get(fs::temp_directory_path() / "kw-no-such-file.html", c.fn()), std::system_error);
    EXPECT_THROW(cache.get(fs::temp_directory_path(), c.fn()), std::system_error);
    // Both errors came from reading the path, before the callback was reached.
    EXPECT_EQ(c.runs, 0);
}

TEST(ScriptCache, EvictsTheLeastRecentlyUsed) {
    TempDir dir;
    ScriptCache<std::string> cache(2);
    CountingCompiler c;
    fs::path a = dir.file("a", "a"), b = dir.file("b", "b"), d = dir.file("d", "d");
    cache.get(a, c.fn());
    cache.get(b, c.fn());
    cache.get(a, c.fn());  // a is now the most recent
    cache.get(d, c.fn());  // evicts b
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(c.runs, 3);
    // a has to be asked for before b: loading b again evicts one more entry, and without this call
    // that would be a, not d.
    cache.get(a, c.fn());
    EXPECT_EQ(c.runs, 3);
    cache.get(b, c.fn());
    EXPECT_EQ(c.runs, 4);
}

TEST(ScriptCache, ConcurrentReadersShareOneEntry) {
    TempDir dir;
    ScriptCache<std::string> cache;
    fs::path f = dir.file("p.html", "page");
    std::atomic<int> runs{0};
    auto compile = [&](const std::string& bytes) {
        ++runs;
        return std::make_shared<const std::string>(bytes);
    };
    // Fills the entry before the threads start, so all 4000 reads that follow must be hits and the
    // count stays at 1.
    cache.get(f, compile);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                if (*cache.get(f, compile) != "page") ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(runs.load(), 1);
}

}  // namespace
