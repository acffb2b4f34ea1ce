// A small reader and writer for INI profile files such as SrvConfig.ini.
//
//   ; comment            (lines whose first non-blank character is ";" or "#")
//   [Section]            section names compare ignoring ASCII letter case
//   key = value          keys compare ignoring ASCII letter case; blanks around
//                        key and value are removed; the first occurrence wins
//
// Lines before the first section, lines without "=" and lines with an empty key
// are ignored. A section that appears twice continues the first one. The file is
// read as UTF-8 (a UTF-8 byte-order mark is skipped) or as UTF-16LE when it starts
// with the UTF-16LE byte-order mark. Every operation opens the file by name and
// closes it again; no handle stays open between uses. A missing or unreadable file
// behaves as a file without keys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kw::server {

// One line of the file that is neither blank nor a comment, as the reader sees it.
struct IniLine {
    enum class Kind {
        Section,  // "[name]"
        Key,      // "key=value" inside a section
        Ignored   // a key before the first section, a line without "=", an empty key
    };
    Kind kind = Kind::Ignored;
    size_t number = 0;       // 1-based line number
    std::u16string section;  // the section the line stands in, as written (empty before the first)
    std::u16string name;     // the section name or the key, trimmed
    std::u16string value;    // trimmed
    std::u16string text;     // the line without its line end
};

class IniFile {
public:
    explicit IniFile(std::filesystem::path file);

    const std::filesystem::path& path() const noexcept { return file_; }

    // The value of key in section, trimmed; nullopt when section or key is missing.
    std::optional<std::u16string> readValue(std::u16string_view section, std::u16string_view key) const;
    // Text: the value as written, or def when missing.
    std::u16string readString(std::u16string_view section, std::u16string_view key, std::u16string_view def) const;
    // Integer: optional sign and decimal digits only; missing, not an integer or
    // out of range gives def.
    int64_t readInteger(std::u16string_view section, std::u16string_view key, int64_t def) const;
    // Switch: an integer, 0 is off and every other integer on; else def.
    bool readBool(std::u16string_view section, std::u16string_view key, bool def) const;
    // Every key of the section in file order (first occurrence of each key only),
    // each as key + "=" + value.
    std::vector<std::u16string> readSectionLines(std::u16string_view section) const;
    // The value parts of readSectionLines.
    std::vector<std::u16string> readSectionValues(std::u16string_view section) const;

    // Every line that is neither blank nor a comment, in file order.
    std::vector<IniLine> lines() const;

    // Sets key in section: replaces the first occurrence's value, else adds the key
    // at the end of the section, else appends the section. Every other byte of the
    // file is kept. Creates the file when missing. The new file is written beside
    // the old one and renamed over it. Throws KwError when it cannot be written.
    void writeString(std::u16string_view section, std::u16string_view key, std::u16string_view value) const;
    // Writes "1" or "0".
    void writeBool(std::u16string_view section, std::u16string_view key, bool value) const;

private:
    std::filesystem::path file_;
};

// Parses a decimal integer as the profile reader does (trimmed text, optional
// sign, digits only, 64-bit range); nullopt otherwise.
std::optional<int64_t> parseProfileInteger(std::u16string_view text);

}  // namespace kw::server
