/*
 * Checks the server's configuration file line by line and returns findings instead of stopping at
 * the first problem. Each key line is matched against two tables: list sections, whose lines are
 * judged by the kind of list, and fixed keys, whose values are judged by the kind of setting.
 * Section and key names are compared without regard to ASCII case. A last pass looks at settings
 * that depend on each other, which no single line can show.
 */
#include "kw/host/config_check.hpp"

#include <arpa/inet.h>

#include <optional>
#include <system_error>

#include "kw/host/ini_file.hpp"
#include "kw/host/paths.hpp"
#include "kw/host/server_config.hpp"
#include "kw/host/settings_table.hpp"
#include "kw/regex/regex.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

using values::asciiIEquals;
using values::utf16ToUtf8;

// The result points into the settings table, and null means that this section has no such key.
const SettingKey* findKey(std::u16string_view section, std::u16string_view name) {
    for (const SettingKey& key : kSettingKeys)
        if (asciiIEquals(key.section, section) && asciiIEquals(key.name, name)) return &key;
    return nullptr;
}

// Tells an unknown section from a known one that merely holds an unknown key.
bool hasFixedKeys(std::u16string_view section) {
    for (const SettingKey& key : kSettingKeys)
        if (asciiIEquals(key.section, section)) return true;
    return false;
}

const ListSection* findList(std::u16string_view section) {
    for (const ListSection& list : kListSections)
        if (asciiIEquals(list.name, section)) return &list;
    return nullptr;
}

std::u16string inQuotes(std::u16string_view value) { return u"\"" + std::u16string(value) + u"\""; }

// The error_code overload turns a missing or unreadable path into false instead of an exception
// that would end the whole check.
bool isFolder(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool isFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// What is wrong with the value of a fixed key, or nothing.
std::optional<std::u16string> valueProblem(const SettingKey& key, std::u16string_view value,
                                           const std::filesystem::path& root) {
    // Parsed once for all the numeric kinds; the result is empty when the value is not a number,
    // so each case tests that before the range.
    auto number = parseProfileInteger(value);
    // Builds messages such as: "70000" is not a port number (1 to 65535).
    auto notInRange = [&](std::u16string_view range) -> std::optional<std::u16string> {
        return inQuotes(value) + u" is not " + std::u16string(range);
    };
    switch (key.kind) {
        case SettingKind::Text: return std::nullopt;
        // An empty file or folder value counts as not set and is accepted; otherwise the path that
        // settingFile builds from root must exist.
        case SettingKind::File:
            if (value.empty() || isFile(settingFile(root, value))) return std::nullopt;
            return u"the file " + inQuotes(value) + u" does not exist";
        case SettingKind::Folder:
            if (value.empty() || isFolder(settingFile(root, value))) return std::nullopt;
            return u"the folder " + inQuotes(value) + u" does not exist";
        case SettingKind::Leader:
            if (value.empty() || asciiIEquals(value, u"redis") || asciiIEquals(value, u"pg")) return std::nullopt;
            return notInRange(u"empty, redis or pg");
        // A switch is held only to being a whole number, so 2 passes as well as 0 and 1.
        case SettingKind::Switch:
        case SettingKind::Integer:
            if (number) return std::nullopt;
            return notInRange(u"a whole number");
        case SettingKind::Count:
            if (number && *number >= 0) return std::nullopt;
            return notInRange(u"a whole number of 0 or more");
        case SettingKind::Positive:
            if (number && *number > 0) return std::nullopt;
            return notInRange(u"a whole number above 0");
        // Zero is refused here, while PortOrOff below takes zero or an empty value as off.
        case SettingKind::Port:
            if (number && *number >= 1 && *number <= 65535) return std::nullopt;
            return notInRange(u"a port number (1 to 65535)");
        case SettingKind::PortOrOff:
            if (value.empty() || (number && *number >= 0 && *number <= 65535)) return std::nullopt;
            return notInRange(u"empty, 0 (off) or a port number (1 to 65535)");
        // inet_pton returns 1 only for a complete dotted address, so "192.168.1" is reported.
        case SettingKind::Ipv4: {
            in_addr address{};
            if (value.empty() || ::inet_pton(AF_INET, utf16ToUtf8(value).c_str(), &address) == 1) return std::nullopt;
            return notInRange(u"an IPv4 address");
        }
        // Only the range is tested, not whether a conversion for that page exists.
        case SettingKind::CodePage:
            if (number && *number >= 1 && *number <= 99999) return std::nullopt;
            return notInRange(u"a code page number (1 to 99999)");
        case SettingKind::Store:
            if (value.empty() || asciiIEquals(value, u"memory") || asciiIEquals(value, u"redis")) return std::nullopt;
            return notInRange(u"empty, memory or redis");
    }
    return std::nullopt;
}

// Compiles the pattern just to see whether it fails and discards the result. Only KwError becomes
// a finding; other exceptions reach the caller.
std::optional<std::u16string> patternProblem(std::u16string_view pattern) {
    try {
        regex::CompiledPattern compiled(pattern);
        return std::nullopt;
    } catch (const values::KwError& e) {
        return u"the pattern " + inQuotes(pattern) + u" does not compile: " + e.message();
    }
}

// Has no exemption for an empty value, unlike the fixed Folder setting, and resolves the path with
// getPath rather than settingFile.
std::optional<std::u16string> folderProblem(std::u16string_view folder, const std::filesystem::path& root) {
    if (isFolder(utf16ToUtf8(getPath(root, folder)))) return std::nullopt;
    return u"the folder " + inQuotes(folder) + u" does not exist";
}

// What is wrong with a line of a list section, or nothing. `first` tells the
// section's first line.
std::optional<std::u16string> listLineProblem(ListKind kind, const IniLine& line, bool first,
                                              const std::filesystem::path& root) {
    switch (kind) {
        case ListKind::HostFolders: return folderProblem(line.value, root);
        case ListKind::ScriptFolders:
            // The pattern is judged first, so a line with a bad pattern and a missing folder gives
            // one finding, about the pattern.
            if (auto p = patternProblem(line.name)) return p;
            return folderProblem(line.value, root);
        case ListKind::Redirects: return patternProblem(line.name);
        case ListKind::Patterns: return patternProblem(line.value);
        case ListKind::Upload:
            if (first) return std::nullopt;
            return std::u16string(u"ignored: only the first line of the section is used");
        case ListKind::Texts: return std::nullopt;
    }
    return std::nullopt;
}

// The first line of a fixed key, or null.
const IniLine* firstLineOf(const std::vector<IniLine>& lines, const SettingKey& key) {
    // Stops at the first match in file order, in line with the rule that the first of several
    // equal keys counts.
    for (const IniLine& line : lines)
        if (line.kind == IniLine::Kind::Key && asciiIEquals(line.section, key.section) &&
            asciiIEquals(line.name, key.name))
            return &line;
    return nullptr;
}

// A TLS port needs both its files: without one the server does not start.
void checkTlsFiles(const std::vector<IniLine>& lines, std::vector<ConfigFinding>& findings) {
    const IniLine* port = firstLineOf(lines, settingKey(u"Srv", u"SslPort"));
    if (!port) return;
    auto number = parseProfileInteger(port->value);
    if (!number || *number == 0) return;  // off, or reported as a bad value
    // Both files are checked, so one port line can give two findings. They carry the port's line
    // number because a missing key has no line of its own.
    for (const SettingKey& file : {settingKey(u"Srv", u"SslCert"), settingKey(u"Srv", u"SslKey")}) {
        const IniLine* line = firstLineOf(lines, file);
        if (!line || line->value.empty())
            findings.push_back({port->number, port->section, port->name,
                                std::u16string(file.name) + u" must name a file when SslPort is set"});
    }
}

}  // namespace

// Findings come in file order, followed by those of the TLS check. Each line adds at most one in
// the main loop, since every report there ends the work on that line.
std::vector<ConfigFinding> checkServerConfig(const std::filesystem::path& root) {
    std::vector<ConfigFinding> findings;
    std::vector<IniLine> lines = IniFile(root / kConfigFileName).lines();
    auto report = [&](const IniLine& line, std::u16string key, std::u16string problem) {
        findings.push_back({line.number, line.section, std::move(key), std::move(problem)});
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const IniLine& line = lines[i];
        if (line.kind == IniLine::Kind::Ignored) {
            report(line, u"",
                   u"ignored line " + inQuotes(line.text) + u": not a section, a key=value line or a comment");
            continue;
        }
        // A list section takes precedence: if the name is in the list table, its keys are not
        // looked up among the fixed ones.
        const ListSection* list = findList(line.section);
        if (line.kind == IniLine::Kind::Section) {
            if (!list && !hasFixedKeys(line.section)) report(line, u"", u"unknown section");
            continue;
        }
        if (!list && !hasFixedKeys(line.section)) continue;  // reported at its header
        // An earlier line of the same section with the same key wins.
        bool first = true, repeated = false;
        // Compares section names rather than positions, so a section opened a second time
        // continues the earlier one: its first line there is not "first", and a key already given
        // above is "repeated".
        for (size_t j = 0; j < i; ++j) {
            if (lines[j].kind != IniLine::Kind::Key || !asciiIEquals(lines[j].section, line.section)) continue;
            first = false;
            if (asciiIEquals(lines[j].name, line.name)) repeated = true;
        }
        // The value of a repeated key is not judged, as it has no effect. This holds for list
        // sections too.
        if (repeated) {
            report(line, line.name, u"given again: the first value counts");
            continue;
        }
        if (list) {
            if (auto problem = listLineProblem(list->kind, line, first, root)) report(line, line.name, *problem);
            continue;
        }
        // The section is known to have fixed keys at this point, so a null result means that the
        // key name itself is wrong.
        const SettingKey* key = findKey(line.section, line.name);
        if (!key) {
            report(line, line.name, u"unknown key");
        } else if (auto problem = valueProblem(*key, line.value, root)) {
            report(line, line.name, *problem);
        }
    }
    // Runs after the loop because the port and its files may stand in any order.
    checkTlsFiles(lines, findings);
    return findings;
}

}  // namespace kw::server
