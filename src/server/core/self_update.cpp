/*
 * Checks an updater file, copies its bytes over the executable and replaces the running process
 * image. Each step reports failure its own way: updateRefusal() returns the reason as text,
 * replaceExecutable() throws, sameBytes() answers false, and execRelaunch() returns the system's
 * message. The ELF check reads only the start of a file and compares it with the executable being
 * replaced.
 */
#include "kw/server/core/self_update.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "kw/host/file_writer.hpp"

namespace kw::server {
namespace {

// The ELF identification and machine of a file; nullopt-like empty when it has none.
struct ElfKind {
    bool elf = false;
    unsigned char elfClass = 0;
    uint16_t machine = 0;
};

ElfKind elfKind(const std::filesystem::path& file) {
    ElfKind kind;
    std::ifstream in(file, std::ios::binary);
    std::array<unsigned char, EI_NIDENT + 4> head{};
    // A file shorter than these 20 bytes fails the read and counts as no ELF file.
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return kind;
    if (std::memcmp(head.data(), ELFMAG, SELFMAG) != 0) return kind;
    kind.elf = true;
    kind.elfClass = head[EI_CLASS];
    // e_type (2 bytes) then e_machine (2 bytes), in the file's byte order.
    bool little = head[EI_DATA] == ELFDATA2LSB;
    unsigned char a = head[EI_NIDENT + 2], b = head[EI_NIDENT + 3];
    // For a little-endian file the bytes 3E 00 give 0x003E, or 62; a big-endian file stores the
    // same number as 00 3E.
    kind.machine = little ? uint16_t(a | (b << 8)) : uint16_t((a << 8) | b);
    return kind;
}

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + file.string());
    return bytes;
}

}  // namespace

std::string updateRefusal(const std::filesystem::path& updater, const std::filesystem::path& executable) {
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link fails the regular-file test below
    // whatever it points to.
    if (::lstat(updater.c_str(), &st) != 0) return std::string("it cannot be read: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return "it is owned by another user";
    if (st.st_mode & S_IWOTH) return "it is writable by other users";
    ElfKind mine = elfKind(executable);
    ElfKind theirs = elfKind(updater);
    // If the executable's own header cannot be read, its class and machine stay 0, which an
    // ordinary ELF updater does not match, so the update is refused.
    if (!theirs.elf || theirs.elfClass != mine.elfClass || theirs.machine != mine.machine)
        return "it is not an executable of this machine";
    std::filesystem::path folder = executable.parent_path();
    if (::access(folder.c_str(), W_OK) != 0)
        return "the folder of the executable (" + folder.string() + ") is not writable: " + std::strerror(errno);
    return {};
}

void replaceExecutable(const std::filesystem::path& source, const std::filesystem::path& target) {
    // The source is read completely before the writer is called, so a read error throws while the
    // target is still untouched.
    writeFileAtomically(target, readAll(source), {.mode = 0755, .exactMode = true});
}

bool sameBytes(const std::filesystem::path& file, const std::filesystem::path& other) {
    std::error_code ec;
    auto a = std::filesystem::file_size(file, ec);
    if (ec) return false;
    auto b = std::filesystem::file_size(other, ec);
    // Different sizes settle the answer without loading either file into memory.
    if (ec || a != b) return false;
    try {
        return readAll(file) == readAll(other);
    } catch (...) {
        // A file can vanish or become unreadable after its size was taken; that counts as
        // different.
        return false;
    }
}

std::string execRelaunch(const Relaunch& relaunch) {
    std::vector<std::string> args = relaunch.args;
    std::vector<char*> argv;
    // execv wants writable char pointers, so they point into the local copy, which must not change
    // or go away before the call. The null pointer added afterwards marks the end of the vector.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(relaunch.program.c_str(), argv.data());
    return std::strerror(errno);
}

}  // namespace kw::server
