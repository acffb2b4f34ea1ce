// The one table of what SrvConfig.ini may hold: every section with fixed keys and
// the kind of value each key takes, and every section whose keys are free names
// (lists) with what its lines mean. The readers take their key and section names
// from it through settingKey() and listSection(), which fail to compile for a
// name the table does not hold, and `kwelbrix --check` reports every key and
// section the table does not know; so a key added to a reader is in the table,
// and therefore known to the check, or the build fails.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace kw::server {

// What a value must be for the server to use it as written.
enum class SettingKind {
    Switch,     // an integer: 0 off, any other on
    Integer,    // a decimal integer
    Count,      // an integer, 0 or more (a negative one reads as 0)
    Positive,   // an integer above 0 (0 or less reads as the default)
    Port,       // a TCP port number, 1 to 65535
    PortOrOff,  // empty or 0 (off), or a TCP port number, 1 to 65535
    Ipv4,       // empty (the default), or a dotted IPv4 address
    CodePage,   // a code page number, 1 to 99999
    Text,       // any text
    File,       // empty, or a file that exists (relative names against the server root)
    Folder,     // empty, or a folder that exists (relative names against the server root)
    Leader,     // empty (no leader: every instance runs its tasks), "redis" or "pg"
    Store,      // empty (memory), "memory" or "redis", in any case: where the sessions live
};

struct SettingKey {
    std::u16string_view section;
    std::u16string_view name;
    SettingKind kind;
};

inline constexpr SettingKey kSettingKeys[] = {
    {u"Srv", u"SafeMode", SettingKind::Switch},
    {u"Srv", u"SaveLog", SettingKind::Switch},
    {u"Srv", u"StopOnDisconnect", SettingKind::Switch},
    {u"Srv", u"AF", SettingKind::Switch},
    {u"Srv", u"jsOrigin", SettingKind::Switch},
    {u"Srv", u"gzip", SettingKind::Switch},
    {u"Srv", u"callwww", SettingKind::Switch},
    {u"Srv", u"static", SettingKind::Switch},
    {u"Srv", u"SrvPort", SettingKind::Port},
    {u"Srv", u"SrvAddr", SettingKind::Ipv4},
    {u"Srv", u"SslPort", SettingKind::PortOrOff},
    {u"Srv", u"SslCert", SettingKind::File},
    {u"Srv", u"SslKey", SettingKind::File},
    {u"Srv", u"CacheControl", SettingKind::Integer},
    {u"Srv", u"rtt", SettingKind::Text},
    {u"Srv", u"utt", SettingKind::Text},
    {u"Srv", u"CodePage", SettingKind::CodePage},
    {u"Srv", u"MaxConnections", SettingKind::Count},
    {u"Srv", u"MaxConnectionsPerIP", SettingKind::Count},
    {u"Srv", u"MaxScriptMemory", SettingKind::Positive},
    {u"Srv", u"IoThreads", SettingKind::Count},
    {u"Srv", u"InstanceId", SettingKind::Text},
    {u"Database", u"PoolSize", SettingKind::Positive},
    {u"Database", u"PoolIdleSeconds", SettingKind::Positive},
    {u"Database", u"PoolWaitSeconds", SettingKind::Positive},
    {u"Database", u"ExportFolder", SettingKind::Folder},
    {u"Session", u"Store", SettingKind::Store},
    {u"Session", u"Address", SettingKind::Text},
    {u"Session", u"Password", SettingKind::Text},
    {u"Session", u"Prefix", SettingKind::Text},
    {u"Session", u"LockMs", SettingKind::Positive},
    {u"Session", u"TimeoutMs", SettingKind::Positive},
    {u"HTTP", u"CABundle", SettingKind::File},
    {u"HTTP", u"MaxResponseBytes", SettingKind::Positive},
    {u"HTTP", u"CaptchaFont", SettingKind::File},
    {u"Task", u"Leader", SettingKind::Leader},
    {u"Task", u"LeaseSeconds", SettingKind::Positive},
    {u"Task", u"LeaseName", SettingKind::Text},
    {u"Task", u"LeaderDatabase", SettingKind::Text},
    {u"Task", u"LeaderRedis", SettingKind::Text},
    {u"Task", u"LeaderRedisPassword", SettingKind::Text},
};

// What the lines of a list section are.
enum class ListKind {
    HostFolders,    // name=folder: the folder exists
    ScriptFolders,  // host pattern=folder: the pattern compiles, the folder exists
    Redirects,      // host pattern=target prefix: the pattern compiles
    Upload,         // virtual path=folder: only the first line is used
    Patterns,       // any key=pattern: the pattern compiles
    Texts,          // any key=text (index page names, content types)
};

struct ListSection {
    std::u16string_view name;
    ListKind kind;
};

inline constexpr ListSection kListSections[] = {
    {u"Hosts", ListKind::HostFolders},  {u"Script", ListKind::ScriptFolders},    {u"Redirect", ListKind::Redirects},
    {u"Upload", ListKind::Upload},      {u"IndexPages", ListKind::Texts},        {u"ContentTypes", ListKind::Texts},
    {u"BlackList", ListKind::Patterns}, {u"TrustedProxies", ListKind::Patterns}, {u"Metrics", ListKind::Patterns},
};

namespace detail {
constexpr bool sameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i] >= u'a' && a[i] <= u'z' ? char16_t(a[i] - 32) : a[i];
        char16_t y = b[i] >= u'a' && b[i] <= u'z' ? char16_t(b[i] - 32) : b[i];
        if (x != y) return false;
    }
    return true;
}
// Names compare ignoring ASCII case in the file, so the table names each key and
// section once in that sense, and no list section has fixed keys.
constexpr bool eachNameOnce() {
    for (size_t i = 0; i < std::size(kSettingKeys); ++i) {
        for (size_t j = 0; j < i; ++j)
            if (sameName(kSettingKeys[i].section, kSettingKeys[j].section) &&
                sameName(kSettingKeys[i].name, kSettingKeys[j].name))
                return false;
        for (const ListSection& list : kListSections)
            if (sameName(kSettingKeys[i].section, list.name)) return false;
    }
    for (size_t i = 0; i < std::size(kListSections); ++i)
        for (size_t j = 0; j < i; ++j)
            if (sameName(kListSections[i].name, kListSections[j].name)) return false;
    return true;
}
}  // namespace detail
static_assert(detail::eachNameOnce(), "a key or section is in the settings table twice");

// The table's entry for a key; a name the table does not hold stops the build.
consteval SettingKey settingKey(std::u16string_view section, std::u16string_view name) {
    for (const SettingKey& key : kSettingKeys)
        if (key.section == section && key.name == name) return key;
    throw "the key is not in kSettingKeys";
}

// The name of a list section of the table.
struct ListName {
    std::u16string_view name;
};

// The name of a list section; a name the table does not hold stops the build.
consteval ListName listSection(std::u16string_view name) {
    for (const ListSection& list : kListSections)
        if (list.name == name) return {list.name};
    throw "the section is not in kListSections";
}

}  // namespace kw::server
