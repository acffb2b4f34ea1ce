/*
 * Reads and edits text settings made of [section] headers and key=value lines, comparing names
 * without regard to ASCII case. Nothing is kept in memory between calls: a read loads the file,
 * decodes it to UTF-16 lines and parses them, so it sees the latest state on disk. A write takes
 * the same path, changes or inserts lines in the decoded text and replaces the file with the
 * encoded result. Reads and writes both settle on the first match of a key, so a write changes the
 * line that a read uses.
 */
#include "kw/host/ini_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <limits>

#include "kw/host/event_log.hpp"
#include "kw/host/file_writer.hpp"
#include "kw/host/unique_fd.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

// Remembered from decode to encode, so that a rewrite keeps the file's byte order mark and
// character width.
enum class Encoding { Utf8, Utf8Bom, Utf16Le };

// The file as lines; each line keeps its own line end so that a rewrite keeps
// every byte that is not changed.
struct IniText {
    Encoding encoding = Encoding::Utf8;
    std::vector<std::u16string> lines;  // with their line ends ("\n" or "\r\n"), the last maybe without
    // The line end given to added lines; decode takes it from the first line that has one, and a
    // file without line ends gets "\n".
    std::u16string newline = u"\n";
};

// The whole file; empty when it cannot be read. Opened close-on-exec, so that a
// child started by another thread meanwhile does not inherit it.
std::string readBytes(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    std::string data;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        // A signal can interrupt read before the end of the file. Without the retry the rest would
        // be missing, and a rewrite would then drop it.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

// The byte order mark picks the encoding; without one the bytes are taken as UTF-8. The mark is
// left out of the text, since it would otherwise stick to the first line and hide a section header
// there.
IniText decode(const std::string& bytes) {
    IniText t;
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        t.encoding = Encoding::Utf16Le;
        // Low byte first: 0x41 0x00 gives 0x0041, "A". The bound i + 1 keeps a lone last byte from
        // being read as half of a pair.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        t.encoding = Encoding::Utf8Bom;
        text = values::utf8ToUtf16(std::string_view(bytes).substr(3));
    } else {
        text = values::utf8ToUtf16(bytes);
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find(u'\n', start);
        // The line feed belongs to the line it ends: "a\nb" gives "a\n" and "b". Text that ends in
        // a line feed adds no empty line after it.
        size_t end = nl == std::u16string::npos ? text.size() : nl + 1;
        t.lines.push_back(text.substr(start, end - start));
        start = end;
    }
    for (const auto& l : t.lines) {
        if (l.size() >= 2 && l.ends_with(u"\r\n")) {
            t.newline = u"\r\n";
            break;
        }
        if (l.ends_with(u"\n")) break;
    }
    return t;
}

// The reverse of decode: the lines are joined as they are, because they still hold their own line
// ends, and the mark that decode removed is put back.
std::string encode(const IniText& t) {
    std::u16string text;
    for (const auto& l : t.lines) text += l;
    if (t.encoding == Encoding::Utf16Le) {
        std::string out = "\xFF\xFE";
        for (char16_t c : text) {
            out += static_cast<char>(c & 0xFF);
            out += static_cast<char>(c >> 8);
        }
        return out;
    }
    std::string out = t.encoding == Encoding::Utf8Bom ? "\xEF\xBB\xBF" : "";
    return out + values::utf16ToUtf8(text);
}

std::u16string_view stripLineEnd(std::u16string_view l) {
    while (!l.empty() && (l.back() == u'\n' || l.back() == u'\r')) l.remove_suffix(1);
    return l;
}

// One parsed line.
struct LineInfo {
    enum Kind { Blank, Other, Section, Key } kind = Other;  // Blank: also a comment
    std::u16string name;                                    // section name or key, trimmed
    std::u16string value;                                   // trimmed
    size_t eqPos = 0;                                       // position of "=" in the line (keys)
};

// Sorts a line into one of the kinds. A "[" without "]" and a line without "=" or with nothing
// before it stay Other, which forEachKey passes over. Text after the "]" is ignored.
LineInfo parseLine(std::u16string_view raw) {
    LineInfo info;
    std::u16string_view line = stripLineEnd(raw);
    std::u16string trimmed = trimBlanks(line);
    if (trimmed.empty() || trimmed[0] == u';' || trimmed[0] == u'#') {
        info.kind = LineInfo::Blank;
        return info;
    }
    if (trimmed[0] == u'[') {
        size_t close = trimmed.find(u']');
        if (close == std::u16string::npos) return info;
        info.kind = LineInfo::Section;
        info.name = trimBlanks(std::u16string_view(trimmed).substr(1, close - 1));
        return info;
    }
    // Searched in the untrimmed line, so that eqPos is also valid in the raw line that writeString
    // cuts. For "  a = 1" it is 4, where the trimmed text would give 2.
    size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos) return info;
    info.name = trimBlanks(line.substr(0, eq));
    if (info.name.empty()) return info;
    info.kind = LineInfo::Key;
    info.value = trimBlanks(line.substr(eq + 1));
    info.eqPos = eq;
    return info;
}

// Calls f(lineIndex, info) for every key line of the section, in file order.
template <typename F>
void forEachKey(const IniText& t, std::u16string_view section, F&& f) {
    // Starts false, so keys above the first header belong to no section. A header that appears
    // twice turns it on twice, and the keys of both blocks count as one section.
    bool inSection = false;
    for (size_t i = 0; i < t.lines.size(); ++i) {
        LineInfo info = parseLine(t.lines[i]);
        if (info.kind == LineInfo::Section) inSection = values::asciiIEquals(info.name, section);
        else if (info.kind == LineInfo::Key && inSection) f(i, info);
    }
}

}  // namespace

IniFile::IniFile(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<std::u16string> IniFile::readValue(std::u16string_view section, std::u16string_view key) const {
    IniText t = decode(readBytes(file_));
    std::optional<std::u16string> found;
    forEachKey(t, section, [&](size_t, const LineInfo& info) {
        // The first match wins, and later duplicates are ignored. An empty value still counts as
        // found, unlike a missing key.
        if (!found && values::asciiIEquals(info.name, key)) found = info.value;
    });
    return found;
}

std::u16string IniFile::readString(std::u16string_view section, std::u16string_view key,
                                   std::u16string_view def) const {
    auto v = readValue(section, key);
    return v ? *v : std::u16string(def);
}

// Accepts an optional sign and decimal digits with blanks around them. Empty text, a sign alone,
// other characters or a number outside int64_t give no value, so the readers can use their
// default.
std::optional<int64_t> parseProfileInteger(std::u16string_view text) {
    std::u16string t = trimBlanks(text);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
    if (i == t.size()) return std::nullopt;
    uint64_t v = 0;
    // The negative range reaches one further than the positive one, so the limit for the digits
    // depends on the sign.
    const uint64_t limit =
        negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < t.size(); ++i) {
        if (t[i] < u'0' || t[i] > u'9') return std::nullopt;
        uint64_t d = t[i] - u'0';
        // Tests before multiplying, so v never passes the limit. With limit 9223372036854775807
        // and v 922337203685477580, a digit 7 gives (limit - 7) / 10 = v and is accepted; a digit
        // 8 gives one less than v and is refused.
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    // The magnitude of the smallest int64_t does not fit the signed type, so it cannot be cast and
    // negated like the others.
    if (negative)
        return v == uint64_t(std::numeric_limits<int64_t>::max()) + 1 ? std::numeric_limits<int64_t>::min()
                                                                      : -static_cast<int64_t>(v);
    return static_cast<int64_t>(v);
}

int64_t IniFile::readInteger(std::u16string_view section, std::u16string_view key, int64_t def) const {
    auto v = readValue(section, key);
    if (!v) return def;
    auto n = parseProfileInteger(*v);
    return n ? *n : def;
}

// The value must be a number: 0 is false and other integers are true. Words such as "true" do not
// parse and give the default.
bool IniFile::readBool(std::u16string_view section, std::u16string_view key, bool def) const {
    auto v = readValue(section, key);
    if (!v) return def;
    auto n = parseProfileInteger(*v);
    return n ? *n != 0 : def;
}

std::vector<IniLine> IniFile::lines() const {
    IniText t = decode(readBytes(file_));
    std::vector<IniLine> out;
    std::u16string section;
    bool inSection = false;
    for (size_t i = 0; i < t.lines.size(); ++i) {
        LineInfo info = parseLine(t.lines[i]);
        // Skipped lines still count in line.number, which is the position in the file starting at
        // 1.
        if (info.kind == LineInfo::Blank) continue;
        IniLine line;
        line.number = i + 1;
        line.text = std::u16string(stripLineEnd(t.lines[i]));
        if (info.kind == LineInfo::Section) {
            // Copied here because info.name is moved into the line further down, while the section
            // name must last for the lines that follow.
            section = info.name;
            inSection = true;
            line.kind = IniLine::Kind::Section;
        } else if (info.kind == LineInfo::Key && inSection) {
            line.kind = IniLine::Kind::Key;
        }
        line.section = section;
        line.name = std::move(info.name);
        line.value = std::move(info.value);
        out.push_back(std::move(line));
    }
    return out;
}

// Gives "name=value" with the blanks around both parts removed, so " a = 1 " becomes "a=1". Of
// keys that differ just in ASCII case the first is kept, as in readValue.
std::vector<std::u16string> IniFile::readSectionLines(std::u16string_view section) const {
    IniText t = decode(readBytes(file_));
    std::vector<std::u16string> names;
    std::vector<std::u16string> lines;
    forEachKey(t, section, [&](size_t, const LineInfo& info) {
        for (const auto& n : names)
            if (values::asciiIEquals(n, info.name)) return;
        names.push_back(info.name);
        lines.push_back(info.name + u"=" + info.value);
    });
    return lines;
}

std::vector<std::u16string> IniFile::readSectionValues(std::u16string_view section) const {
    std::vector<std::u16string> values;
    // Cuts at the first "=", which is safe for the name because parseLine ended it there; a value
    // may hold more: "a=b=c" gives "b=c".
    for (const auto& line : readSectionLines(section)) values.push_back(line.substr(line.find(u'=') + 1));
    return values;
}

// Replaces the value of an existing key or adds the key, and the section too when it is absent.
// Other lines keep their text, comments included. A missing file decodes to no lines, so the
// header and the key become its whole content.
void IniFile::writeString(std::u16string_view section, std::u16string_view key, std::u16string_view value) const {
    IniText t = decode(readBytes(file_));
    std::optional<size_t> keyLine;
    forEachKey(t, section, [&](size_t i, const LineInfo& info) {
        if (!keyLine && values::asciiIEquals(info.name, key)) keyLine = i;
    });
    auto lineEnd = [&](const std::u16string& l) { return std::u16string(l.substr(stripLineEnd(l).size())); };
    // Only a line feed ends a line: a last line that stops at a bare CR runs on
    // into whatever is appended after it.
    auto terminated = [](const std::u16string& l) { return l.ends_with(u'\n'); };
    if (keyLine) {
        std::u16string& l = t.lines[*keyLine];
        std::u16string end = lineEnd(l);
        // Keeps the text up to and including "=", with the key's own spelling and blanks. Writing
        // 90 over "Port = 80\r\n" gives "Port =90\r\n". A last line without an end gets the file's
        // usual one.
        l = l.substr(0, parseLine(l).eqPos + 1) + std::u16string(value) + (end.empty() ? t.newline : end);
    } else {
        // Insert after the last key line of the section, or after its header.
        std::optional<size_t> insertAfter;
        bool inSection = false;
        for (size_t i = 0; i < t.lines.size(); ++i) {
            LineInfo info = parseLine(t.lines[i]);
            if (info.kind == LineInfo::Section) {
                inSection = values::asciiIEquals(info.name, section);
                // Only the first matching header counts. A later empty block of the same section
                // must not draw the new key away from the keys already found.
                if (inSection && !insertAfter) insertAfter = i;
            } else if (info.kind == LineInfo::Key && inSection) {
                insertAfter = i;
            }
        }
        std::u16string newLine = std::u16string(key) + u"=" + std::u16string(value) + t.newline;
        if (insertAfter) {
            std::u16string& prev = t.lines[*insertAfter];
            // Without a line end here the new key would run on in the same line and become part of
            // the previous value.
            if (!terminated(prev)) prev += t.newline;
            t.lines.insert(t.lines.begin() + static_cast<std::ptrdiff_t>(*insertAfter) + 1, newLine);
        } else {
            if (!t.lines.empty() && !terminated(t.lines.back())) t.lines.back() += t.newline;
            t.lines.push_back(u"[" + std::u16string(section) + u"]" + t.newline);
            t.lines.push_back(newLine);
        }
    }
    // The file that a symbolic link names is replaced, keeping its permissions, so
    // that a reader never sees half a file.
    try {
        writeFileAtomically(file_, encode(t), {.mode = 0644, .throughLink = true, .keepMode = true});
    } catch (const FileWriteError&) {
        values::raiseUtf8("Cannot write the file " + file_.string());
    }
}

void IniFile::writeBool(std::u16string_view section, std::u16string_view key, bool value) const {
    writeString(section, key, value ? u"1" : u"0");
}

}  // namespace kw::server
