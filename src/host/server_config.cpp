/*
 * Builds a ServerConfig from the configuration file under the server root, and reads or writes a
 * few single settings there. Each call makes its own SettingsFile, so the functions share no state
 * but the file. loadServerConfig fills the fields in one pass and replaces missing or unusable
 * values with defaults; the mode decides whether it writes to the file and how much it reads.
 */
#include "kw/host/server_config.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "kw/host/settings_file.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

SettingsFile configFile(const std::filesystem::path& root) { return SettingsFile(root / kConfigFileName); }

}  // namespace

// Without "=" the whole line is the name, while lineValue then gives an empty text.
std::u16string lineName(std::u16string_view line) { return std::u16string(line.substr(0, line.find(u'='))); }

// Splits at the first "=", so a value may contain more of them.
std::u16string lineValue(std::u16string_view line) {
    size_t eq = line.find(u'=');
    return eq == std::u16string_view::npos ? std::u16string() : std::u16string(line.substr(eq + 1));
}

// A configured id wins and the port is then unused. Otherwise host and port are joined, as in
// "web1:8080", with "localhost" when the host name cannot be had.
std::u16string instanceIdFor(const ServerConfig& config, std::u16string_view port) {
    if (!config.instanceId.empty()) return config.instanceId;
    char host[256] = {};
    // The zeroed buffer and the length of one less leave a final zero even if a long name is cut
    // without one.
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == 0) std::snprintf(host, sizeof host, "localhost");
    return values::utf8ToUtf16(host) + u":" + std::u16string(port);
}

ServerConfig loadServerConfig(const std::filesystem::path& root, ConfigLoad mode) {
    SettingsFile ini = configFile(root);
    ServerConfig c;
    // Must be read before the write below sets it to true; the caller gets the value that stood in
    // the file.
    c.safeMode = ini.readBool(settingKey(kSectionSrv, u"SafeMode"), true);
    if (mode != ConfigLoad::ReadOnly) {
        try {
            ini.writeBool(settingKey(kSectionSrv, u"SafeMode"), true);
        } catch (...) {
            // The settings apply without the write-back.
        }
    }
    // In this mode just safeMode is loaded; the other fields keep their initial values.
    if (mode == ConfigLoad::UpdateMode) return c;

    c.saveLog = ini.readBool(settingKey(kSectionSrv, u"SaveLog"), false);
    c.stopOnDisconnect = ini.readBool(settingKey(kSectionSrv, u"StopOnDisconnect"), false);
    c.af = ini.readBool(settingKey(kSectionSrv, u"AF"), true);
    c.jsOrigin = ini.readBool(settingKey(kSectionSrv, u"jsOrigin"), false);
    c.gzip = ini.readBool(settingKey(kSectionSrv, u"gzip"), false);
    c.callWww = ini.readBool(settingKey(kSectionSrv, u"callwww"), false);
    c.staticPages = ini.readBool(settingKey(kSectionSrv, u"static"), false);
    c.srvPort = ini.readString(settingKey(kSectionSrv, u"SrvPort"), kDefaultSrvPort);

    c.hosts = ini.readSectionLines(listSection(u"Hosts"));
    // Tested before the cache line is added, since the list is never empty afterwards. Adding that
    // line last also keeps a configured or default host in front, the one UrlToPath falls back to.
    if (c.hosts.empty()) {
        c.hosts.push_back(kDefaultHostLine);
        c.hostsDefaulted = true;
    }
    c.hosts.push_back(kCacheHostLine);

    c.scriptDirs = ini.readSectionLines(listSection(u"Script"));
    if (c.scriptDirs.empty()) c.scriptDirs.push_back(kDefaultScriptLine);
    c.redirects = ini.readSectionLines(listSection(u"Redirect"));
    auto upload = ini.readSectionLines(listSection(u"Upload"));
    // Only the first line of the section is used; without one the field keeps its initial value.
    if (!upload.empty()) c.upload = upload.front();
    c.indexPages = ini.readSectionValues(listSection(u"IndexPages"));
    c.contentTypes = ini.readSectionLines(listSection(u"ContentTypes"));
    c.blackList = ini.readSectionValues(listSection(u"BlackList"));
    c.cacheControl = ini.readInteger(settingKey(kSectionSrv, u"CacheControl"), 0);
    int64_t cp = ini.readInteger(settingKey(kSectionSrv, u"CodePage"), kDefaultCodePage);
    // Checked as 64 bits before the cast, so a huge number cannot wrap into the range. 1 to 99999
    // pass; 0, negative numbers and 100000 give the default.
    c.codePage = (cp > 0 && cp < 100000) ? static_cast<int>(cp) : kDefaultCodePage;
    c.trustedProxies = ini.readSectionValues(listSection(u"TrustedProxies"));
    // Negative numbers become 0, the same as a missing setting; the next two settings follow this
    // rule.
    c.maxConnections = std::max<int64_t>(0, ini.readInteger(settingKey(kSectionSrv, u"MaxConnections"), 0));
    c.maxConnectionsPerIp = std::max<int64_t>(0, ini.readInteger(settingKey(kSectionSrv, u"MaxConnectionsPerIP"), 0));
    c.ioThreads = std::max<int64_t>(0, ini.readInteger(settingKey(kSectionSrv, u"IoThreads"), 0));
    c.srvAddr = ini.readString(settingKey(kSectionSrv, u"SrvAddr"), kDefaultSrvAddr);
    // The default above does not cover a setting that is present but empty.
    if (c.srvAddr.empty()) c.srvAddr = kDefaultSrvAddr;
    c.sslPort = ini.readString(settingKey(kSectionSrv, u"SslPort"), u"");
    c.sslCert = ini.readString(settingKey(kSectionSrv, u"SslCert"), u"");
    c.sslKey = ini.readString(settingKey(kSectionSrv, u"SslKey"), u"");
    c.metricsClients = ini.readSectionValues(listSection(u"Metrics"));
    c.instanceId = ini.readString(settingKey(kSectionSrv, u"InstanceId"), u"");
    c.exportFolder = ini.readString(settingKey(u"Database", u"ExportFolder"), u"");
    SessionConfig& s = c.session;
    // The field's own initial value is passed as the default, so SessionConfig holds the fallbacks
    // for these four texts.
    s.store = ini.readString(settingKey(u"Session", u"Store"), s.store);
    s.address = ini.readString(settingKey(u"Session", u"Address"), s.address);
    s.password = ini.readString(settingKey(u"Session", u"Password"), s.password);
    s.prefix = ini.readString(settingKey(u"Session", u"Prefix"), s.prefix);
    // The 0 stands for not set: zero and negative times leave the initial value in place.
    if (int64_t ms = ini.readInteger(settingKey(u"Session", u"LockMs"), 0); ms > 0) s.lockMs = ms;
    if (int64_t ms = ini.readInteger(settingKey(u"Session", u"TimeoutMs"), 0); ms > 0) s.timeoutMs = ms;
    int64_t memory = ini.readInteger(settingKey(kSectionSrv, u"MaxScriptMemory"), 0);
    // The sign is tested before the conversion, because -1 would turn into the largest unsigned
    // number.
    c.maxScriptMemory = memory > 0 ? uint64_t(memory) : kDefaultMaxScriptMemory;
    return c;
}

// Read from the file at each call, so a token changed after loadServerConfig is still picked up.
std::u16string readRestartToken(const std::filesystem::path& root) {
    return configFile(root).readString(settingKey(kSectionSrv, u"rtt"), u"");
}

std::u16string readUploadToken(const std::filesystem::path& root) {
    return configFile(root).readString(settingKey(kSectionSrv, u"utt"), u"");
}

// Changes the file only. A ServerConfig already loaded keeps its af value until the next load.
void writeAutoRestart(const std::filesystem::path& root, bool on) {
    configFile(root).writeBool(settingKey(kSectionSrv, u"AF"), on);
}

}  // namespace kw::server
