/*
 * Tests the way from an uploaded part to a file on disk: a sent name is reduced to its bare form,
 * the part's bytes sit in the form's spool, and saveUpload writes them into a folder. Each save
 * test builds a one-file body with filePart, feeds and finishes a FormData, then saves into its
 * own TempDir. Listing that folder afterwards matters as much as reading the file, because it
 * shows leftovers. The last test drives the spool alone with a tiny limit.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "kw/server/multipart/upload_store.hpp"

namespace mp = kw::server::multipart;
namespace fs = std::filesystem;

namespace {

// Owns a randomly named folder and removes it with its contents on destruction. Cleanup errors go
// into an error_code, so the destructor does not throw.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("kw-upload-test-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sorted because directory iteration has no fixed order, while the tests compare whole lists.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The file name goes in unescaped, so backslashes reach the parser just as given. The boundary
// must stay XyZ, the one the forms are constructed with.
std::string filePart(const std::string& fileName, const std::string& data) {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"fname\"; filename=\"" + fileName +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--XyZ--\r\n";
}

TEST(BareUploadName, KeepsOnlyTheLastComponent) {
    struct Row {
        std::string sent;
        std::optional<std::string> want;
    };
    // Both slash kinds separate components, and only what follows the last one counts, so "a/.."
    // is refused for its "..". Just the exact names "." and ".." are refused, not "..hidden". The
    // limit is 255 bytes, and the NUL row needs an explicit length to get past its NUL.
    const Row rows[] = {
        {"a.png", "a.png"},
        {"..\\..\\x.exe", "x.exe"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\me\\photo.jpg", "photo.jpg"},
        {"dir/sub\\mixed.txt", "mixed.txt"},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"a/..", std::nullopt},
        {"a\\.", std::nullopt},
        {"", std::nullopt},
        {"folder/", std::nullopt},
        {std::string("a\0.php", 6), std::nullopt},
        {std::string(255, 'n'), std::string(255, 'n')},
        {std::string(256, 'n'), std::nullopt},
        {"..hidden", "..hidden"},
        {"\xe4\xb8\xad.txt", "\xe4\xb8\xad.txt"},
    };
    for (const Row& r : rows) EXPECT_EQ(mp::bareUploadName(r.sent), r.want) << r.sent;
}

TEST(SaveUpload, WritesAndReplacesTheFile) {
    TempDir dir;
    // The second pass saves over the first file, and the closing listing shows that one entry
    // remains.
    for (const char* content : {"first version", "second"}) {
        mp::FormData form("XyZ");
        form.feed(filePart("..\\..\\x.exe", content));
        form.finish();
        const mp::FormPart* part = form.find("fname");
        ASSERT_NE(part, nullptr);
        auto name = mp::bareUploadName(*part->headers.fileName);
        ASSERT_EQ(name, "x.exe");
        mp::saveUpload(form, *part, dir.path(), *name);
        EXPECT_EQ(slurp(dir.path() / "x.exe"), content);
    }
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"x.exe"});
}

TEST(SaveUpload, RefusesNamesThatAreNotBare) {
    TempDir dir;
    mp::FormData form("XyZ");
    form.feed(filePart("x", "data"));
    form.finish();
    // saveUpload checks the name itself instead of relying on bareUploadName having been called.
    for (const char* bad : {"../x", "a/b", "..", "", "a\\b"})
        EXPECT_THROW(mp::saveUpload(form, form.parts()[0], dir.path(), bad), std::invalid_argument) << bad;
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(SaveUpload, FailureLeavesNothingBehind) {
    TempDir dir;
    mp::FormData form("XyZ");
    form.feed(filePart("x", "data"));
    form.finish();
    // The folder makes the final step fail, and the listing then proves that no partial file stays
    // next to it.
    fs::create_directory(dir.path() / "taken");  // a folder where the file should go
    EXPECT_THROW(mp::saveUpload(form, form.parts()[0], dir.path(), "taken"), std::system_error);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"taken"});
    EXPECT_THROW(mp::saveUpload(form, form.parts()[0], dir.path() / "missing", "x"), std::system_error);
}

// A body far above the memory limit, fed in network-sized pieces: the spool
// moves to its temporary file and the stored file is byte-for-byte the upload.
TEST(SaveUpload, LargeBodyIsSpooledAndStoredIntact) {
    TempDir dir;
    std::string data(5 * 1024 * 1024 + 123, '\0');
    std::mt19937 rng(7);
    for (char& c : data) c = char(rng());
    // Plants near-delimiters: a CRLF, the boundary and a space, followed by data instead of a line
    // end. 4099 does not divide 64500, so they shift against the edges of the fed pieces.
    for (std::size_t i = 0; i + 16 < data.size(); i += 4099) data.replace(i, 8, "\r\n--XyZ ");
    std::string body = filePart("big.bin", data);
    mp::FormData form("XyZ", mp::kFormPostCacheSize, dir.path());
    for (std::size_t i = 0; i < body.size(); i += 64500) form.feed(std::string_view(body).substr(i, 64500));
    form.finish();
    EXPECT_TRUE(form.spool().spilled());
    ASSERT_EQ(form.parts().size(), 1u);
    EXPECT_EQ(form.parts()[0].length, data.size());
    mp::saveUpload(form, form.parts()[0], dir.path(), "big.bin");
    // A plain comparison keeps megabytes of binary out of a failure message.
    EXPECT_TRUE(slurp(dir.path() / "big.bin") == data);
    // The spool's file is anonymous: only the stored upload is in the folder.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"big.bin"});
}

TEST(FormSpool, SpillsPastTheLimitAndReadsBack) {
    // The limit is inclusive: 8 bytes stay in memory and the ninth spills. append returns the
    // offset at which its data starts. read takes offset and length, so (2, 7) ends exactly at
    // size 9 and (5, 5) would need 10.
    mp::FormSpool spool(8);
    EXPECT_EQ(spool.append("abcd"), 0u);
    EXPECT_EQ(spool.append("efgh"), 4u);
    EXPECT_FALSE(spool.spilled());
    EXPECT_EQ(spool.append("i"), 8u);
    EXPECT_TRUE(spool.spilled());
    EXPECT_EQ(spool.read(2, 7), "cdefghi");
    EXPECT_EQ(spool.size(), 9u);
    EXPECT_THROW(spool.read(5, 5), std::out_of_range);
}

}  // namespace
