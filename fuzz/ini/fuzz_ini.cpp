// Reads and writes arbitrary INI files. Input: "section<TAB>key<TAB>value" up to
// the first line feed (the write to try), then the file's bytes. The file lives
// in the working directory, one per process. Checked:
//   - only the designed error type leaves the reader and the writer;
//   - every line a section lists reads back as that key's value, and its
//     integer reading follows parseProfileInteger;
//   - after a write of a key that the format can hold, the key reads back as
//     the value written and every other key of every section keeps its value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "kw/fuzz/require.hpp"
#include "kw/host/event_log.hpp"
#include "kw/host/ini_file.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace {

using kw::fuzz::require;

using kw::server::IniFile;
using kw::values::utf8ToUtf16;

std::u16string upper(std::u16string_view s) {
    std::u16string u(s);
    for (char16_t& c : u)
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    return u;
}

bool holdsLineBreak(std::u16string_view s) { return s.find_first_of(u"\r\n") != std::u16string_view::npos; }

// Section names as the file's lines spell them ("[name]" lines, trimmed).
std::vector<std::u16string> sectionNames(std::u16string_view text) {
    std::vector<std::u16string> names;
    while (!text.empty()) {
        std::size_t nl = text.find(u'\n');
        std::u16string line = kw::server::trimBlanks(text.substr(0, nl));
        if (!line.empty() && line.front() == u'[') {
            std::size_t close = line.find(u']');
            if (close != std::u16string_view::npos)
                names.push_back(kw::server::trimBlanks(std::u16string_view(line).substr(1, close - 1)));
        }
        if (nl == std::u16string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return names;
}

// Every key's value, by upper-cased section and key.
using Snapshot = std::map<std::pair<std::u16string, std::u16string>, std::u16string>;

Snapshot readAll(const IniFile& ini, const std::vector<std::u16string>& sections) {
    Snapshot all;
    for (const auto& section : sections) {
        for (const auto& line : ini.readSectionLines(section)) {
            std::size_t eq = line.find(u'=');
            require(eq != std::u16string::npos && eq > 0, "a section line without its key");
            std::u16string key = line.substr(0, eq), value = line.substr(eq + 1);
            auto read = ini.readValue(section, key);
            require(read && *read == value, "a listed key does not read back as its value");
            const std::int64_t def = 424242;
            require(ini.readInteger(section, key, def) == kw::server::parseProfileInteger(value).value_or(def),
                    "the integer reading differs from parseProfileInteger");
            all.emplace(std::make_pair(upper(section), upper(key)), value);
        }
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t eol = input.find('\n');
    if (eol == std::string_view::npos) return 0;
    std::u16string write = utf8ToUtf16(input.substr(0, eol));
    std::string_view bytes = input.substr(eol + 1);

    // One file per process, so that runs sharing a folder do not meet; removed at exit.
    static const std::string fileName = [] {
        static std::string name = "fuzz_ini_input." + std::to_string(::getpid()) + ".ini";
        std::atexit([] { std::remove(name.c_str()); });
        return name;
    }();
    {
        std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    IniFile ini(fileName);
    std::u16string text = bytes.size() >= 2 && std::uint8_t(bytes[0]) == 0xFF && std::uint8_t(bytes[1]) == 0xFE
                              ? std::u16string()  // UTF-16LE: its section names are not looked for
                              : utf8ToUtf16(bytes);
    std::vector<std::u16string> sections = sectionNames(text);
    Snapshot before = readAll(ini, sections);

    std::size_t tab1 = write.find(u'\t');
    std::size_t tab2 = tab1 == std::u16string::npos ? tab1 : write.find(u'\t', tab1 + 1);
    if (tab2 == std::u16string::npos) return 0;
    std::u16string section(kw::server::trimBlanks(std::u16string_view(write).substr(0, tab1)));
    std::u16string key(kw::server::trimBlanks(std::u16string_view(write).substr(tab1 + 1, tab2 - tab1 - 1)));
    std::u16string value(kw::server::trimBlanks(std::u16string_view(write).substr(tab2 + 1)));
    // What a line of the format can hold: a section name without "]", a key
    // without "=" that does not read as a comment or a section.
    if (section.find(u']') != std::u16string::npos || holdsLineBreak(section) || key.empty() ||
        key.find(u'=') != std::u16string::npos || holdsLineBreak(key) || key[0] == u';' || key[0] == u'#' ||
        key[0] == u'[' || holdsLineBreak(value) || section.find(u'\0') != std::u16string::npos)
        return 0;
    try {
        ini.writeString(section, key, value);
    } catch (const kw::values::KwError&) {
        return 0;
    }
    auto read = ini.readValue(section, key);
    require(read && *read == value, "a written key does not read back");
    sections.push_back(section);
    Snapshot after = readAll(ini, sections);
    for (const auto& [name, old] : before) {
        if (name == std::make_pair(upper(section), upper(key))) continue;
        auto it = after.find(name);
        require(it != after.end() && it->second == old, "a write changed another key");
    }
    return 0;
}
