// The settings of SrvConfig.ini as the server uses them. Reading follows the order
// of start-up: SafeMode first (written back as on unless the load is read-only),
// then SaveLog, AF, jsOrigin, gzip, callwww, static, SrvPort, [Hosts], [Script],
// [Redirect], [Upload], [IndexPages], [ContentTypes], [BlackList], CacheControl,
// and finally the settings added on this platform: CodePage, [TrustedProxies],
// MaxConnections, MaxConnectionsPerIP, IoThreads, SrvAddr, SslPort, SslCert and SslKey; then
// [Metrics], InstanceId, [Database] ExportFolder and MaxScriptMemory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kw::server {

inline constexpr char kConfigFileName[] = "SrvConfig.ini";
inline constexpr char16_t kSectionSrv[] = u"Srv";
inline constexpr char16_t kDefaultHostLine[] = u"*=.\\res";
inline constexpr char16_t kCacheHostLine[] = u"/cache=.\\cache";
inline constexpr char16_t kDefaultScriptLine[] = u".*=.\\Script";
inline constexpr char16_t kDefaultUploadLine[] = u"/upload=.\\upload";
inline constexpr char16_t kDefaultSrvPort[] = u"8833";
inline constexpr char16_t kDefaultSrvAddr[] = u"0.0.0.0";               // every IPv4 address
inline constexpr int kDefaultCodePage = 65001;                          // UTF-8; 936 (GBK) for peers that expect it
inline constexpr uint64_t kDefaultMaxScriptMemory = uint64_t(1) << 30;  // 1 GiB

// [Session] Store: "memory" (this process, the default) or "redis" (a Redis
// server that several instances share, at Address with the optional Password;
// every key begins with Prefix). A held session's lock lasts LockMs and is
// renewed while it is held; a Redis command waits at most TimeoutMs.
struct SessionConfig {
    std::u16string store = u"memory";
    std::u16string address = u"127.0.0.1:6379";
    std::u16string password;
    std::u16string prefix = u"kwelbrix:session:";
    int64_t lockMs = 30000;
    int64_t timeoutMs = 2000;
};

struct ServerConfig {
    bool safeMode = true;      // [Srv] SafeMode as found in the file
    bool saveLog = false;      // [Srv] SaveLog
    bool af = true;            // [Srv] AF: the daily-restart check box
    bool jsOrigin = false;     // [Srv] jsOrigin
    bool gzip = false;         // [Srv] gzip
    bool callWww = false;      // [Srv] callwww
    bool staticPages = false;  // [Srv] static
    // [Srv] StopOnDisconnect: a page whose client has gone is cancelled. Off by
    // default: a script may be between two database writes.
    bool stopOnDisconnect = false;
    std::u16string srvPort = kDefaultSrvPort;  // [Srv] SrvPort, as text
    // [Hosts] lines (or the default line), always followed by kCacheHostLine.
    std::vector<std::u16string> hosts;
    bool hostsDefaulted = false;                 // [Hosts] was empty or absent
    std::vector<std::u16string> scriptDirs;      // [Script] lines or the default line
    std::vector<std::u16string> redirects;       // [Redirect] lines
    std::u16string upload = kDefaultUploadLine;  // first [Upload] line or the default
    std::vector<std::u16string> indexPages;      // [IndexPages] values, in file order
    std::vector<std::u16string> contentTypes;    // [ContentTypes] lines
    std::vector<std::u16string> blackList;       // [BlackList] values (patterns)
    int64_t cacheControl = 0;                    // [Srv] CacheControl, seconds
    int codePage = kDefaultCodePage;             // [Srv] CodePage: the ANSI code page
    // [TrustedProxies] values (patterns searched in the socket's peer address);
    // empty means the loopback addresses 127.0.0.0/8.
    std::vector<std::u16string> trustedProxies;
    // [Srv] MaxConnections: open connections in all (0: the descriptor limit
    // less a reserve); [Srv] MaxConnectionsPerIP: per client address, counted on
    // the address the trusted-proxy rule gives (0: no cap). Negative reads as 0.
    int64_t maxConnections = 0;
    int64_t maxConnectionsPerIp = 0;
    // [Srv] IoThreads: the listener's I/O threads (0: one per processor the
    // process may run on). Negative reads as 0.
    int64_t ioThreads = 0;
    // [Srv] SrvAddr: the IPv4 address the listener binds (blank: every address).
    std::u16string srvAddr = kDefaultSrvAddr;
    // [Srv] SslPort (empty or 0: no TLS listener), SslCert (the certificate
    // chain file, PEM) and SslKey (its key file, PEM); relative file names are
    // taken from the server root.
    std::u16string sslPort;
    std::u16string sslCert;
    std::u16string sslKey;
    // [Metrics] values: patterns that must match a client address whole for
    // /metrics to answer it; empty means the loopback addresses 127.0.0.0/8.
    std::vector<std::u16string> metricsClients;
    // [Srv] InstanceId: this instance's name among several that share a database
    // (blank: the host name and the port, see instanceIdFor).
    std::u16string instanceId;
    // [Database] ExportFolder: where the file exports go when several instances
    // share them (blank: the cache folder). Served under /cache/ after the cache
    // folder, and never emptied by the cache cleanup.
    std::u16string exportFolder;
    // [Session]: where the sessions live.
    SessionConfig session;
    // [Srv] MaxScriptMemory: the bytes one script run (a page with its Includes, a
    // task run, a --script run) may hold; past it the run ends with "Maximum script
    // memory exceeded.". 0 or less reads as the default.
    uint64_t maxScriptMemory = kDefaultMaxScriptMemory;
};

enum class ConfigLoad {
    Normal,     // reads everything; writes SafeMode back as "1"
    ReadOnly,   // reads everything; writes nothing (the command-line script runner)
    UpdateMode  // reads and writes back SafeMode only
};

// Reads <root>/SrvConfig.ini. A missing file gives every default (and, in Normal
// and UpdateMode loads, a new file holding SafeMode=1). A failure to write
// SafeMode back is ignored: the settings still apply.
ServerConfig loadServerConfig(const std::filesystem::path& root, ConfigLoad mode = ConfigLoad::Normal);

// The keys read or written while the server runs; each call opens the file anew.
std::u16string readRestartToken(const std::filesystem::path& root);  // [Srv] rtt
std::u16string readUploadToken(const std::filesystem::path& root);   // [Srv] utt
void writeAutoRestart(const std::filesystem::path& root, bool on);   // [Srv] AF

// The instance's name: [Srv] InstanceId, or when blank "<host name>:<port>" with
// the port the listener uses.
std::u16string instanceIdFor(const ServerConfig& config, std::u16string_view port);

// Splits "name=value" at the first "="; a line without "=" is all name.
std::u16string lineName(std::u16string_view line);
std::u16string lineValue(std::u16string_view line);

}  // namespace kw::server
