// The module TdmHTTP: the HTTP client (HTTP), the URL and Unicode text functions
// (URLencode, UnicodeToAnsi, DecodeUnicode) and the image functions (CAPTCHA,
// QRCode, MergePng), as one table of FunctionSpec rows.
//
// Settings, read from SrvConfig.ini when the module starts ([HTTP] section):
//   CABundle          a PEM file of the certificate authorities HTTP trusts; empty:
//                     the system's store
//   MaxResponseBytes  the largest response body HTTP keeps (after gzip decoding);
//                     default 64 MiB
//   CaptchaFont       the font file CAPTCHA draws with; default WenQuanYi Micro Hei
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "kw/functions/support/function_module.hpp"

namespace kw::script {
class TKwFunctionGroup;
}

namespace kw::functions {

inline constexpr char16_t kHttpSection[] = u"HTTP";
inline constexpr int64_t kDefaultMaxResponseBytes = int64_t(64) << 20;
inline constexpr char kDefaultCaptchaFont[] = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// What the module's functions share: its settings, fixed at start.
struct HttpModuleSettings {
    std::string caBundle;  // empty: the system's CA store
    int64_t maxResponseBytes = kDefaultMaxResponseBytes;
    std::string captchaFont = kDefaultCaptchaFont;
};

// Reads the [HTTP] keys over the defaults; relative file names are taken against
// the server root.
HttpModuleSettings readHttpModuleSettings(const kw::server::SettingsFile& settings, const std::filesystem::path& root);

// Registers the module's functions with `settings` as their shared state (it must
// outlive the group's use).
void registerHttpFunctions(kw::script::TKwFunctionGroup& group, const HttpModuleSettings& settings);

// The module TdmHTTP. Its start sets up libcurl and reads the settings; its stop
// releases libcurl's and the font cache's global state.
std::unique_ptr<FunctionModule> makeHttpModule();

}  // namespace kw::functions
