/*
 * Gathers facts that identify the machine and writes them as one JSON object. readMachineFacts
 * prefers the raw SMBIOS table, which parseTable cuts into structures and factsFromSmbios turns
 * into fields; without a readable table and entry point it falls back to the kernel's one-value
 * files and the CPUID instruction. The machine id and the host name are added after either path. A
 * source that cannot be read leaves its field empty or unset instead of raising an error, and
 * machineInfoJson leaves out the optional fields that are unset.
 */
#include "machine_info.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "kw/host/ansi_codepage.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions {
namespace {

// Linux normally lets root alone read this table and its entry point, so an unprivileged process
// usually takes the fallback branch of readMachineFacts.
constexpr char kSmbiosTable[] = "/sys/firmware/dmi/tables/DMI";
constexpr char kSmbiosEntry[] = "/sys/firmware/dmi/tables/smbios_entry_point";
constexpr char kDmiIdFolder[] = "/sys/class/dmi/id/";

std::optional<std::string> readSmallFile(const std::string& path, size_t limit = 1 << 20) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out;
    char buf[4096];
    // The limit is tested between blocks, so the result may exceed it by part of a block: with a
    // limit of 64, a longer file still yields up to 4096 bytes.
    while (in && out.size() < limit) {
        in.read(buf, sizeof buf);
        // The last read usually comes up short and sets the stream's fail state, yet its bytes
        // count; gcount tells how many arrived.
        out.append(buf, size_t(in.gcount()));
    }
    return out;
}

// Strips control characters as well as spaces at both ends, which removes the newline that ends
// the kernel's id files.
std::u16string trimmed(std::u16string s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] <= u' ') ++b;
    while (e > b && s[e - 1] <= u' ') --e;
    return s.substr(b, e - b);
}

std::u16string hexBytes(std::string_view bytes) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::u16string hexNumber(uint64_t v) {
    char buf[24];
    // No prefix and no leading zeros, so zero gives "0"; 64 bits need at most 16 digits and the
    // terminator.
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return kw::values::utf8ToUtf16(buf);
}

// One structure of the table: its formatted area and its strings.
struct Structure {
    uint8_t type = 0;
    // This view and the strings point into the buffer given to parseTable, which must outlive the
    // structure. The four header bytes are included, so offsets count from the structure's start.
    std::string_view formatted;
    std::vector<std::string_view> strings;

    // An offset past the end reads as 0, which stringAt takes as "no string", so fields that a
    // shorter structure lacks come out empty.
    uint8_t byteAt(size_t off) const { return off < formatted.size() ? uint8_t(formatted[off]) : 0; }
    std::string_view bytesAt(size_t off, size_t n) const {
        return off + n <= formatted.size() ? formatted.substr(off, n) : std::string_view();
    }
    // The string a byte at off names (1-based; 0 = none).
    std::u16string stringAt(size_t off) const {
        uint8_t idx = byteAt(off);
        if (idx == 0 || idx > strings.size()) return {};
        return kw::server::fromAnsi(strings[idx - 1]);
    }
};

std::vector<Structure> parseTable(std::string_view t) {
    std::vector<Structure> out;
    size_t i = 0;
    while (i + 4 <= t.size()) {
        Structure s;
        s.type = uint8_t(t[i]);
        size_t len = uint8_t(t[i + 1]);
        // A length below the header size or past the end of the table ends the walk; the
        // structures read so far are kept.
        if (len < 4 || i + len > t.size()) break;
        s.formatted = t.substr(i, len);
        size_t j = i + len;
        // Strings: zero-terminated, the set ends with an extra zero.
        if (j + 1 < t.size() && t[j] == 0 && t[j + 1] == 0) {
            j += 2;
        } else {
            while (j < t.size()) {
                size_t end = t.find('\0', j);
                if (end == std::string_view::npos) {
                    j = t.size();
                    break;
                }
                s.strings.push_back(t.substr(j, end - j));
                // With "A", 0, "B", 0, 0 the first pass stores "A" and goes on at "B"; the second
                // stores "B", sees the extra zero and steps over it to the next structure.
                j = end + 1;
                if (j < t.size() && t[j] == 0) {
                    ++j;
                    break;
                }
            }
        }
        out.push_back(std::move(s));
        if (out.back().type == 127) break;  // end of table
        i = j;
    }
    return out;
}

bool versionAtLeast24(int major, int minor) {
    // The version compares as text "major.minor" against "2.4", as designed.
    std::string v = std::to_string(major) + "." + std::to_string(minor);
    return v >= std::string("2.4");
}

std::u16string idFile(const char* name) {
    auto text = readSmallFile(std::string(kDmiIdFolder) + name, 4096);
    return text ? trimmed(kw::server::fromAnsi(*text)) : std::u16string();
}

// Unlike idFile, keeps an unreadable file apart from an empty one, so that its JSON member can be
// left out.
std::optional<std::u16string> optionalIdFile(const char* name) {
    auto text = readSmallFile(std::string(kDmiIdFolder) + name, 4096);
    if (!text) return std::nullopt;
    return trimmed(kw::server::fromAnsi(*text));
}

// The processor as SMBIOS describes it, from the processor itself: the ID is
// CPUID leaf 1 (EAX low, EDX high), the version the brand string.
void processorFromCpu(MachineFacts& f) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Without leaf 1 both processor fields stay unset and the JSON has neither member.
    if (!__get_cpuid(1, &a, &b, &c, &d)) return;
    f.processorId = hexNumber((uint64_t(d) << 32) | a);
    std::string brand;
    unsigned max = __get_cpuid_max(0x80000000, nullptr);
    // The brand string fills three leaves of 16 bytes each, so it is read only when the last of
    // them exists; otherwise the version is set but empty.
    if (max >= 0x80000004) {
        for (unsigned leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
            unsigned r[4];
            __get_cpuid(leaf, &r[0], &r[1], &r[2], &r[3]);
            brand.append(reinterpret_cast<const char*>(r), sizeof r);
        }
    }
    brand = brand.substr(0, brand.find('\0'));
    f.processorVersion = trimmed(kw::values::utf8ToUtf16(brand));
#else
    (void)f;
#endif
}

}  // namespace

// The first structure of type 1 and the first of type 4 win; later ones, such as a second
// processor socket, are ignored.
MachineFacts factsFromSmbios(std::string_view table, int major, int minor) {
    MachineFacts f;
    bool haveSystem = false, haveProcessor = false;
    for (const Structure& s : parseTable(table)) {
        if (s.type == 1 && !haveSystem) {
            haveSystem = true;
            f.manufacturer = s.stringAt(0x04);
            f.productName = s.stringAt(0x05);
            f.version = s.stringAt(0x06);
            f.serialNumber = s.stringAt(0x07);
            f.uuid = hexBytes(s.bytesAt(0x08, 16));
            if (versionAtLeast24(major, minor)) {
                f.skuNumber = s.stringAt(0x19);
                f.family = s.stringAt(0x1A);
            }
        } else if (s.type == 4 && !haveProcessor) {
            haveProcessor = true;
            f.processorVersion = s.stringAt(0x10);
            std::string_view id = s.bytesAt(0x08, 8);
            uint64_t v = 0;
            // The bytes are little-endian, so they are taken from the last to the first: A9 06 03
            // 00 FF FB EB BF gives "bfebfbff000306a9", the same form processorFromCpu builds.
            for (size_t k = id.size(); k > 0; --k) v = (v << 8) | uint8_t(id[k - 1]);
            f.processorId = hexNumber(v);
        }
    }
    // Sets both to empty text, so their members still appear in the JSON although no system
    // structure was found.
    if (!haveSystem && versionAtLeast24(major, minor)) {
        f.skuNumber = std::u16string();
        f.family = std::u16string();
    }
    return f;
}

MachineFacts readMachineFacts() {
    MachineFacts f;
    auto table = readSmallFile(kSmbiosTable);
    auto entry = readSmallFile(kSmbiosEntry, 64);
    // Eight bytes cover index 7, the highest one read below without a further check. An unknown
    // anchor leaves the version at 0.0, and the table is still parsed.
    if (table && entry && entry->size() >= 8) {
        int major = 0, minor = 0;
        if (entry->compare(0, 5, "_SM3_") == 0) {
            major = uint8_t((*entry)[7]);
            minor = uint8_t((*entry)[8 < entry->size() ? 8 : 7]);
        } else if (entry->compare(0, 4, "_SM_") == 0) {
            major = uint8_t((*entry)[6]);
            minor = uint8_t((*entry)[7]);
        }
        f = factsFromSmbios(*table, major, minor);
    } else {
        f.manufacturer = idFile("sys_vendor");
        f.productName = idFile("product_name");
        f.version = idFile("product_version");
        f.serialNumber = idFile("product_serial");
        std::u16string uuid;
        for (char16_t c : idFile("product_uuid"))
            if (c != u'-') uuid.push_back(kw::values::asciiLower(c));
        f.uuid = uuid;
        f.skuNumber = optionalIdFile("product_sku");
        f.family = optionalIdFile("product_family");
        // The two members appear together or not at all: when one file alone is readable, the
        // other field becomes empty text.
        if (f.skuNumber && !f.family) f.family = std::u16string();
        if (f.family && !f.skuNumber) f.skuNumber = std::u16string();
        processorFromCpu(f);
    }
    auto id = readSmallFile("/etc/machine-id", 256);
    f.machineGuid = id ? kw::values::asciiLower(trimmed(kw::values::utf8ToUtf16(*id))) : std::u16string();
    // Zero-filled and passed one byte short, so the name stays terminated even if it is cut off.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) f.computerName = trimmed(kw::values::utf8ToUtf16(host));
    return f;
}

std::u16string machineInfoJson(const MachineFacts& f) {
    std::u16string out = u"{";
    auto member = [&out](std::u16string_view name, std::u16string_view value) {
        // More than the opening brace means a member is already there, so a comma must come first.
        if (out.size() > 1) out.push_back(u',');
        out += u"\"";
        out += name;
        out += u"\":\"";
        out += value;
        out += u"\"";
    };
    member(u"BIOS_Manufacter", f.manufacturer);
    member(u"BIOS_ProductName", f.productName);
    member(u"BIOS_Version", f.version);
    member(u"BIOS_SerialNumber", f.serialNumber);
    member(u"BIOS_UUID", f.uuid);
    if (f.skuNumber) member(u"BIOS_SKUNumber", *f.skuNumber);
    if (f.family) member(u"BIOS_Family", *f.family);
    // The version decides for both members; an unset ID next to a set version is written as empty
    // text.
    if (f.processorVersion) {
        member(u"ProcessorVersion", *f.processorVersion);
        member(u"ProcessorID", f.processorId.value_or(u""));
    }
    member(u"WindowsGUID", f.machineGuid);
    member(u"ComputerName", f.computerName);
    out.push_back(u'}');
    return out;
}

}  // namespace kw::functions
