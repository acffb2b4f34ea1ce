// The functions whose library is opened on first use, when that library cannot
// be loaded: each fails through its usual message, naming the library and the
// loader's reason, and works again once the library can be loaded.
#include "functions/http/curl_library.hpp"
#include "functions/http/gd_library.hpp"
#include "functions/http/qrencode_library.hpp"
#include "module_fixture.hpp"

namespace kw::functions::http::testing {
namespace {

using kw::server::LibraryFileForTesting;

constexpr char kNoSuchFile[] = "libkw-missing.so.3: cannot open shared object file: No such file or directory";

// A 1 x 1 PNG (its bytes only reach libgd after the header check).
const std::string kPixelPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"
    "\0\0\0\nIDATx\x9c"
    "c\0\x01\0\0\x05\0\x01\r\n-\xb4\0\0\0\0IEND\xae"
    "B`\x82",
    67);

class MissingLibrary : public HttpModuleTest {};

TEST_F(MissingLibrary, ImageFunctionsReportLibgdAndLibqrencode) {
    writeFile("up/pixel.png", kPixelPng);
    const std::string pixel = (root() / "up" / "pixel.png").string();
    {
        LibraryFileForTesting missing(gdLibrary(), "libkw-missing.so.3");
        const std::string reason = std::string("libgd is not available: ") + kNoSuchFile;
        EXPECT_EQ(call(u"CAPTCHA", {T("abc")}).error, "ES:CAPTCHA:" + reason);
        EXPECT_EQ(call(u"QRCode", {T("abc")}).error, "ES:QRCode:" + reason);
        EXPECT_EQ(call(u"MergePng", {I(90), I(10), I(10), T("m.jpg"), T(pixel)}).error, "ES:MergePng:" + reason);
    }
    {
        LibraryFileForTesting missing(qrencodeLibrary(), "libkw-missing.so.3");
        EXPECT_EQ(call(u"QRCode", {T("abc")}).error,
                  std::string("ES:QRCode:libqrencode is not available: ") + kNoSuchFile);
    }
    Outcome drawn = call(u"QRCode", {T("abc")});
    EXPECT_FALSE(drawn.raised) << drawn.error;
    Outcome merged = call(u"MergePng", {I(90), I(10), I(10), T("m.jpg"), T(pixel)});
    EXPECT_EQ(merged.text(), "/cache/m.jpg") << merged.error;
}

TEST_F(MissingLibrary, HttpReportsLibcurl) {
    const std::vector<Value> args{
        T("http://127.0.0.1:9/"), T(""), T(""), T("GET"), I(1000), I(65001), I(65001), B(false), B(false)};
    {
        LibraryFileForTesting missing(curlLibrary(), "libkw-missing.so.3");
        EXPECT_EQ(call(u"HTTP", args).error, std::string("ES:HTTP:libcurl is not available: ") + kNoSuchFile);
    }
    // Loaded now: the request goes out (to a port nothing listens on).
    EXPECT_EQ(call(u"HTTP", args).error, "ES:HTTP:Connection failed!");
}

}  // namespace
}  // namespace kw::functions::http::testing
