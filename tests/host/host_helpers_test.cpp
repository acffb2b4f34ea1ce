/*
 * Checks the small host helpers: the text form of a byte count, the searches for files and folders
 * by extension, the test for a listening TCP port and the parsing of a port number. The search
 * tests share a fixture that builds a folder tree on disk and cuts its root off the results, so
 * the expected paths do not depend on where the tree was made. The port test opens a real
 * listening socket and asks about that one.
 */
#include "kw/host/capacity_text.hpp"
#include "kw/host/file_search.hpp"
#include "kw/host/port_test.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"
#include "temp_dir.hpp"

namespace kw::server {
namespace {

using testing::TempDir;

// Units step by 1000, not 1024, with at most two decimals and no trailing zeros: 1536 / 1000 =
// 1.536 gives 1.54 KB. The unit is chosen before rounding, so 999999 is 999.999 KB and prints as
// 1000 KB, not 1 MB. A negative count reads as 0 B.
TEST(FGetCapacity, Table) {
    const std::pair<int64_t, std::u16string> cases[] = {
        {0, u"0 B"},          {999, u"999 B"},         {1000, u"1 KB"},
        {1536, u"1.54 KB"},   {999999, u"1000 KB"},    {1000000, u"1 MB"},
        {1500000, u"1.5 MB"}, {2500000000, u"2.5 GB"}, {1234567890123, u"1.23 TB"},
        {-5, u"0 B"},         {1010, u"1.01 KB"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(fGetCapacity(n), text) << n;
}

class SearchTest : public ::testing::Test {
protected:
    SearchTest() {
        dir.write("a.txt", "");
        dir.write("b.TXT", "");
        dir.write("c.log", "");
        dir.write("sub/d.txt", "");
        dir.write("sub/deeper/e.txt", "");
        std::filesystem::create_directories(dir / "x.dir/y.dir");
        root = values::utf8ToUtf16(dir.path().string());
    }
    // The root has no trailing slash, so what is left of a result starts with one, as in
    // /sub/d.txt.
    std::vector<std::u16string> names(std::vector<std::u16string> list) {
        for (auto& p : list) p = p.substr(root.size());
        return list;
    }
    TempDir dir;
    std::u16string root;
};

TEST_F(SearchTest, FilesByExtension) {
    for (std::u16string ext : {u"txt", u".txt", u"TXT"}) {
        std::vector<std::u16string> list;
        SearchFileExt(root, ext, list);
        auto got = names(list);
        // The folder's own files first, in the order found, then each sub-folder.
        ASSERT_EQ(got.size(), 4u);
        // The order inside one folder is up to the file system, so the two top names are sorted
        // before they are compared.
        std::vector<std::u16string> top(got.begin(), got.begin() + 2);
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (std::vector<std::u16string>{u"/a.txt", u"/b.TXT"}));
        EXPECT_EQ(got[2], u"/sub/d.txt");
        EXPECT_EQ(got[3], u"/sub/deeper/e.txt");
    }
    // These three spellings match all five files, c.log included, but no folders.
    for (std::u16string all : {u"*", u".", u""}) {
        std::vector<std::u16string> list;
        SearchFileExt(root, all, list);
        EXPECT_EQ(list.size(), 5u);
    }
    std::vector<std::u16string> none;
    SearchFileExt(root + u"/missing", u"*", none);
    EXPECT_TRUE(none.empty());
}

TEST_F(SearchTest, FoldersParentFirst) {
    std::vector<std::u16string> list;
    SearchDirExt(root, u"*", list);
    auto got = names(list);
    ASSERT_EQ(got.size(), 4u);
    auto pos = [&](std::u16string_view n) { return std::find(got.begin(), got.end(), n) - got.begin(); };
    EXPECT_LT(pos(u"/sub"), pos(u"/sub/deeper"));
    EXPECT_LT(pos(u"/x.dir"), pos(u"/x.dir/y.dir"));
    list.clear();
    // The folder plain does not match the extension, so the search does not go down into it and
    // z.dir stays out of the list.
    std::filesystem::create_directories(dir / "plain/z.dir");
    SearchDirExt(root, u"DIR", list);
    EXPECT_EQ(names(list), (std::vector<std::u16string>{u"/x.dir", u"/x.dir/y.dir"}));
}

TEST(PortTest, BusyOnlyWhileSomeoneListens) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port is still zero here, so the system picks a free one; getsockname then reads back
    // which.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    EXPECT_TRUE(PortTCPIsOpen(port));
    EXPECT_TRUE(PortTCPIsOpen(port, "127.0.0.1"));
    ::close(fd);
    EXPECT_FALSE(PortTCPIsOpen(port));
    EXPECT_FALSE(PortTCPIsOpen(port, "127.0.0.1"));
}

TEST(PortTest, BindAddressMustBeIPv4) {
    for (const char* text : {"localhost", "::1", "127.0.0", "127.0.0.256", ""}) {
        try {
            PortTCPIsOpen(0, text);
            ADD_FAILURE() << text;
        } catch (const values::KwError& e) {
            EXPECT_EQ(e.message(), u"'" + values::utf8ToUtf16(text) + u"' is not a valid IPv4 address");
        }
    }
}

TEST(PortTest, PortText) {
    EXPECT_EQ(portFromText(u"8833"), 8833);
    EXPECT_EQ(portFromText(u" 80 "), 80);
    try {
        portFromText(u"80a");
        ADD_FAILURE();
    } catch (const values::KwError& e) {
        EXPECT_EQ(e.message(), u"'80a' is not a valid integer value");
        EXPECT_EQ(e.className(), "EConvertError");
    }
}

}  // namespace
}  // namespace kw::server
