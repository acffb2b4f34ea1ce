// Self-update through an updater copy: the operator places a newer build as
// "up_x64" in the server root; at the next restart this process execs it in update
// mode ("START up PATH"), the updater writes its own bytes over PATH (temporary in
// the same folder, fsync, rename: a crash leaves the old or the new executable,
// never a torn one) and execs PATH; the new instance removes the spent updater.
//
// The copy is checked before it runs: a regular file (not a link), owned by the
// server's user or root, not writable by others, an executable of this machine
// (its ELF class and machine match the running executable's), and the folder of
// the executable must be writable. A copy that fails is left alone, the log says
// why, and the restart runs the old executable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kw::server {

inline constexpr char kUpdaterName[] = "up_x64";

// Why `updater` may not replace `executable`; empty when it may.
std::string updateRefusal(const std::filesystem::path& updater, const std::filesystem::path& executable);

// Writes the bytes of `source` as `target` (mode 0755) by write-to-temporary +
// fsync + rename. Throws std::exception with the reason.
void replaceExecutable(const std::filesystem::path& source, const std::filesystem::path& target);

// Whether `file` holds the same bytes as `other` (a spent updater is a copy of the
// executable that now runs).
bool sameBytes(const std::filesystem::path& file, const std::filesystem::path& other);

// What a restart executes: the program and its whole argument vector.
struct Relaunch {
    std::string program;
    std::vector<std::string> args;  // args[0] is the program
};
// Replaces the process; returns only when execv failed, with the system's reason.
std::string execRelaunch(const Relaunch& relaunch);

}  // namespace kw::server
