/*
 * Follows parent PIDs through /proc and compares executable names on the way up, then words the
 * result as a note. Failures do not throw for an unreadable entry: a missing parent becomes 0,
 * which ends the walk, and a missing name becomes an empty string.
 */
#include "kw/server/core/process_info.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

constexpr int kAncestorWalk = 5;  // the process and at most four ancestors
constexpr std::string_view kServiceManagers[] = {"systemd", "supervisord", "runsv", "s6-supervise"};

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

pid_t GetParentPID(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
    size_t close = stat.rfind(')');
    // From the last ")" the parent PID is four characters on, past a blank, the state letter and
    // another blank. In "12 (a) b) S 7 12" that bracket is at index 8, so parsing starts at 12 and
    // stol stops after the 7. A failed open leaves the text empty and ends here too.
    if (close == std::string::npos || close + 4 > stat.size()) return 0;
    try {
        return static_cast<pid_t>(std::stol(stat.substr(close + 4)));
    } catch (...) {
        return 0;
    }
}

std::string GetProcessNameByPID(pid_t pid) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : exe.filename().string();
}

bool CheckProcess(std::string_view name) {
    pid_t pid = ::getpid();
    for (int i = 0; i < kAncestorWalk && pid != 0; ++i) {
        // An unreadable name is empty and matches no real name, but the walk still goes on to the
        // parent.
        if (sameIgnoringCase(GetProcessNameByPID(pid), name)) return true;
        pid = GetParentPID(pid);
    }
    return false;
}

std::u16string parentProcessNote() {
    pid_t parent = ::getppid();
    std::string name = GetProcessNameByPID(parent);
    std::string note = "* The parent process is " + (name.empty() ? std::string("unknown") : name) + " (pid " +
                       std::to_string(parent) + ").";
    // Each name gets its own walk, so the table's order decides which manager is reported, not
    // which ancestor is nearest.
    for (std::string_view manager : kServiceManagers) {
        if (CheckProcess(manager)) {
            note += " A service manager (" + std::string(manager) + ") started the server.";
            break;
        }
    }
    return values::utf8ToUtf16(note);
}

}  // namespace kw::server
