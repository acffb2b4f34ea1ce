// The process and its ancestors, read from /proc: which program started the
// server, for the start-up note.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

namespace kw::server {

// The parent of a process; 0 when it cannot be read.
pid_t GetParentPID(pid_t pid);
// The file name (no folder) of a process's executable; empty when it cannot be read.
std::string GetProcessNameByPID(pid_t pid);
// Whether the executable file name of this process or of one of its first four
// ancestors equals `name`, ignoring ASCII case.
bool CheckProcess(std::string_view name);

// The start-up note about the parent process: "* The parent process is NAME (pid N)."
// and, when a service manager is among the ancestors, that it started the server.
std::u16string parentProcessNote();

}  // namespace kw::server
