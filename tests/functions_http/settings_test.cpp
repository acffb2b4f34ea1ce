// The [HTTP] settings of SrvConfig.ini: defaults, files against the server root,
// and a cap that is not a positive number.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "kw/functions/http/http_functions.hpp"

namespace kw::functions {
namespace {

namespace fs = std::filesystem;

HttpModuleSettings read(const std::string& ini) {
    // The name holds just the process id, so successive reads reuse one path; each removes the
    // file once the settings are parsed.
    fs::path file = fs::temp_directory_path() / ("kw_http_settings_" + std::to_string(::getpid()) + ".ini");
    std::ofstream(file) << ini;
    HttpModuleSettings s = readHttpModuleSettings(kw::server::IniFile(file), "/srv/root");
    fs::remove(file);
    return s;
}

TEST(HttpModuleSettings, DefaultsAndFilesAgainstTheRoot) {
    // No [HTTP] section at all gives the defaults; 64 << 20 is 67108864 bytes.
    HttpModuleSettings none = read("[Srv]\n");
    EXPECT_EQ(none.caBundle, "");
    EXPECT_EQ(none.maxResponseBytes, 64 << 20);
    EXPECT_EQ(none.captchaFont, "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");

    // The relative bundle path loses its "./" and is joined to /srv/root, while the absolute font
    // path stays as written.
    HttpModuleSettings set = read("[HTTP]\nCABundle=./certs/ca.pem\nMaxResponseBytes=1000\nCaptchaFont=/fonts/a.ttf\n");
    EXPECT_EQ(set.caBundle, "/srv/root/certs/ca.pem");
    EXPECT_EQ(set.maxResponseBytes, 1000);
    EXPECT_EQ(set.captchaFont, "/fonts/a.ttf");

    // Zero, a negative number and a word all fall back to the default cap.
    for (const char* cap : {"0", "-5", "lots"})
        EXPECT_EQ(read(std::string("[HTTP]\nMaxResponseBytes=") + cap + "\n").maxResponseBytes, 64 << 20) << cap;
}

}  // namespace
}  // namespace kw::functions
