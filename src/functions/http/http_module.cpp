// The function table of the module TdmHTTP and the module itself: its settings.
// libcurl and libgd are opened by the first function that needs them
// (curl_library.hpp, gd_library.hpp), which also sets their global state up.
#include <filesystem>
#include <initializer_list>

#include "functions/http/function_handlers.hpp"
#include "kw/functions/http/http_functions.hpp"
#include "kw/host/paths.hpp"

namespace kw::functions {
namespace {

using namespace kw::functions::http;

// Whether the call has from `required` to kinds.size() arguments, each passing
// the kind of its position.
bool hasShape(const Call& call, std::initializer_list<KindSet> kinds, int64_t required) {
    // Optional arguments are those from `required` onwards. For URLencode with two arguments, n is
    // 2: the text and integer kinds are tested, and the boolean kind is skipped because i has
    // reached n.
    const int64_t n = call.count();
    if (n < required || n > int64_t(kinds.size())) return false;
    int64_t i = 0;
    for (KindSet kind : kinds)
        if (i < n && !call.is(i++, kind)) return false;
    return true;
}

// HTTP: nine arguments (more than a Checks row holds).
bool httpShape(const Call& call) {
    // The required count equals the number of kinds, so exactly nine arguments pass and none is
    // optional.
    return hasShape(call, {kText, kText, kText, kText, kInteger, kInteger, kInteger, kBoolean, kBoolean}, 9);
}
// URLencode: (text [, integer [, boolean]]).
bool urlEncodeShape(const Call& call) { return hasShape(call, {kText, kInteger, kBoolean}, 1); }
// CAPTCHA: (text [, integer]).
bool captchaShape(const Call& call) { return hasShape(call, {kText, kInteger}, 1); }
// QRCode: (text [, integer [, integer]]).
bool qrCodeShape(const Call& call) { return hasShape(call, {kText, kInteger, kInteger}, 1); }

// A row describes its accepted arguments in one of two ways: a check function where trailing
// arguments are optional or there are too many for a row, otherwise an arity with a list of kinds.
// The signature of a row must be kept in step with its check by hand, since nothing here ties the
// two together. CAPTCHA and QRCode also choose the wrapped failure style.
constexpr FunctionSpec kTable[] = {
    {.name = u"HTTP",
     .check = httpShape,
     .signature = u"http(url,params,headers,method JSON|SOAP|FILE|GET|POST|DELETE,timeout millisecond,"
                  u"requestCoding 65001|936,responseCoding 65001|936,encoding true|false,decoding true|false)",
     .example = u"http('http://127.0.0.1:8833/readme.txt','','','GET',10000,65001,65001,false,false)",
     .handler = FnHTTPExecute},
    {.name = u"URLencode",
     .check = urlEncodeShape,
     .signature = u"urlencode(content[,encode 65001|936[,encoding true|false]])",
     .example = u"urlencode('123456',65001,true)",
     .handler = FnURLencodeExecute},
    {.name = u"UnicodeToAnsi",
     .arity = exactly(1),
     .checks = {kText},
     .signature = u"UnicodeToAnsi(unicode)",
     .example = u"UnicodeToAnsi('unicode string')",
     .handler = FnUnicodeToAnsiExecute},
    {.name = u"DecodeUnicode",
     .arity = exactly(1),
     .checks = {kText},
     .signature = u"DecodeUnicode(unicode)",
     .example = u"DecodeUnicode('unicode string')",
     .handler = FnDecodeUnicodeExecute},
    {.name = u"CAPTCHA",
     .check = captchaShape,
     .signature = u"captcha(content[,quality])",
     .example = u"captcha('abc123ABC',100)",
     .failure = FailureStyle::Wrapped,
     .handler = FnCAPTCHAExecute},
    {.name = u"QRCode",
     .check = qrCodeShape,
     .signature = u"qrcode(content[,quality[,size]])",
     .example = u"qrcode('abc123ABC',100,53)",
     .failure = FailureStyle::Wrapped,
     .handler = FnQRCodeExecute},
    {.name = u"MergePng",
     .arity = atLeast(5),
     .checks = {kInteger, kInteger, kInteger, kText, kText},
     .signature = u"mergepng(quality,width,height,objFile,srcFile1[,srcFile2,...,srcFileN])",
     .example = u"mergepng(100,2048,1536,'abc.jpg','c:\\1.jpg','c:\\2.jpg')",
     .handler = FnMergePngExecute},
};

// Owns the settings that the handlers read. Registration passes on the address of settings_, and
// start assigns new values into that same object, so the address stays valid and the module has to
// outlive the use of its functions.
class TdmHTTP final : public FunctionModule {
public:
    std::u16string_view name() const noexcept override { return u"TdmHTTP"; }
    void registerFunctions(kw::script::TKwFunctionGroup& group) override { registerHttpFunctions(group, settings_); }
    void start(const ModuleEnvironment& env) override { settings_ = readHttpModuleSettings(env.settings, env.root); }

private:
    // Holds the defaults of HttpModuleSettings until start replaces them.
    HttpModuleSettings settings_;
};

}  // namespace

// Reads the three settings of the module's section. Paths are resolved against root, and a path
// that is not set stays empty in the result, which for the CA bundle means the system's store.
HttpModuleSettings readHttpModuleSettings(const kw::server::SettingsFile& settings, const std::filesystem::path& root) {
    HttpModuleSettings out;
    std::u16string bundle = settings.readString(kw::server::settingKey(kHttpSection, u"CABundle"), u"");
    if (!bundle.empty()) out.caBundle = kw::server::settingFile(root, bundle).string();
    int64_t cap =
        settings.readInteger(kw::server::settingKey(kHttpSection, u"MaxResponseBytes"), kDefaultMaxResponseBytes);
    // Zero or a negative number does not mean unlimited: a setting of 0 or -5 gives the default
    // cap.
    out.maxResponseBytes = cap > 0 ? cap : kDefaultMaxResponseBytes;
    std::u16string font = settings.readString(kw::server::settingKey(kHttpSection, u"CaptchaFont"), u"");
    // Tested for empty first, so that an unset font is not turned into a path under root.
    if (!font.empty()) out.captchaFont = kw::server::settingFile(root, font).string();
    return out;
}

// The settings are passed by address as the state of the functions, so the caller must keep them
// alive as long as these can be called. The cast only removes const to fit the parameter;
// FnHTTPExecute reads the state through a const reference.
void registerHttpFunctions(kw::script::TKwFunctionGroup& group, const HttpModuleSettings& settings) {
    registerFunctions(group, kTable, const_cast<HttpModuleSettings*>(&settings));
}

// Each call makes a separate module with settings of its own.
std::unique_ptr<FunctionModule> makeHttpModule() { return std::make_unique<TdmHTTP>(); }

}  // namespace kw::functions
