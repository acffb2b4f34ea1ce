// A library opened on first use: the table bound once however many threads ask
// at once, and the messages of a missing file or symbol, after which the next use
// tries again. zlib stands in for the libraries the functions open.
#include "kw/host/on_demand_library.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kw::server {
namespace {

struct ZlibFunctions {
    decltype(&::zlibVersion) zlibVersion;
    decltype(&::crc32) crc32;
};

std::atomic<int> loads{0};

void loadZlib(ZlibFunctions& f, SymbolBinder& bind) {
    bind(f.zlibVersion, "zlibVersion");
    bind(f.crc32, "crc32");
    ++loads;
}

void loadMissingSymbol(ZlibFunctions& f, SymbolBinder& bind) { bind(f.crc32, "kwNoSuchFunction"); }

std::string failure(OnDemandLibrary<ZlibFunctions>& library) {
    try {
        library.functions();
    } catch (const LibraryUnavailable& e) {
        return e.what();
    }
    return "loaded";
}

TEST(OnDemandLibrary, BindsTheTableOnceForEveryThread) {
    loads = 0;
    OnDemandLibrary<ZlibFunctions> zlib("zlib", "libz.so.1", loadZlib);
    std::vector<const ZlibFunctions*> seen(8);
    std::vector<std::thread> threads;
    for (auto& table : seen) threads.emplace_back([&] { table = &zlib.functions(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(loads.load(), 1);
    for (const ZlibFunctions* table : seen) EXPECT_EQ(table, seen[0]);
    EXPECT_STREQ(seen[0]->zlibVersion(), ZLIB_VERSION);
    EXPECT_EQ(seen[0]->crc32(0, reinterpret_cast<const Bytef*>("abc"), 3), 0x352441C2u);
}

TEST(OnDemandLibrary, AMissingFileOrSymbolIsReportedAndTriedAgain) {
    OnDemandLibrary<ZlibFunctions> zlib("zlib", "libz.so.1", loadZlib);
    {
        LibraryFileForTesting missing(zlib, "libkw-missing.so.1");
        EXPECT_EQ(failure(zlib),
                  "zlib is not available: libkw-missing.so.1: cannot open shared object file: No such file or "
                  "directory");
    }
    EXPECT_EQ(failure(zlib), "loaded");

    OnDemandLibrary<ZlibFunctions> incomplete("zlib", "libz.so.1", loadMissingSymbol);
    const std::string message = failure(incomplete);
    EXPECT_TRUE(message.starts_with("zlib is not available: ")) << message;
    EXPECT_NE(message.find("undefined symbol: kwNoSuchFunction"), std::string::npos) << message;
    EXPECT_EQ(failure(incomplete), message);  // nothing kept: the next use fails the same way
}

}  // namespace
}  // namespace kw::server
