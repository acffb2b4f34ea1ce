/*
 * Runs a command in a shell of its own and returns what it printed. Small owner classes hold the
 * pipe and the spawn settings, so a raise on any early path releases them. The order in
 * runShellCommand matters: spawn, close the parent's write end, read to the end, reap the child,
 * and only then check the run. The exit status does not affect the result.
 */
#include "run_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

extern char** environ;

namespace kw::functions {
namespace {

constexpr size_t kReadPiece = 1024;

class Pipe {
public:
    Pipe() {
        // Both ends become -1 on failure, so ok() is false and the destructor closes nothing.
        // O_CLOEXEC keeps the originals out of spawned programs; the copies made by dup2 do not
        // carry the flag.
        if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    bool ok() const { return fds_[0] >= 0; }
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void closeRead() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        // Makes a second close harmless, such as the destructor's after an explicit call.
        fds_[0] = -1;
    }
    void closeWrite() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2];
};

class SpawnActions {
public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&a_) == 0; }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&a_);
    }
    posix_spawn_file_actions_t* get() { return &a_; }
    bool ok() const { return ok_; }

private:
    posix_spawn_file_actions_t a_;
    bool ok_ = false;
};

// The child in a process group of its own, so that a cancel can end everything
// the command started.
class SpawnAttributes {
public:
    SpawnAttributes() {
        // Group 0 means the child's own pid becomes its group id, which the kill on -pid relies
        // on. The flag is what makes posix_spawn apply the setting.
        ok_ = ::posix_spawnattr_init(&a_) == 0 && ::posix_spawnattr_setpgroup(&a_, 0) == 0 &&
              ::posix_spawnattr_setflags(&a_, POSIX_SPAWN_SETPGROUP) == 0;
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&a_); }
    posix_spawnattr_t* get() { return &a_; }
    bool ok() const { return ok_; }

private:
    posix_spawnattr_t a_;
    bool ok_ = false;
};

[[noreturn]] void failedToStart(std::u16string_view command, int err) {
    kw::values::raise(u"Failed to execute " + std::u16string(command) + u" : " + kw::values::intToText(err));
}

}  // namespace

std::u16string commandLines(std::u16string_view command) {
    std::u16string out;
    out.reserve(command.size());
    for (size_t i = 0; i < command.size(); ++i) {
        char16_t c = command[i];
        if (c == u'\r') {
            out.push_back(u'\n');
            // CR LF counts as one line end: "a\r\nb\rc" becomes "a\nb\nc".
            if (i + 1 < command.size() && command[i + 1] == u'\n') ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::u16string runShellCommand(std::u16string_view command, kw::script::RunScope& run) {
    std::string script = kw::values::utf16ToUtf8(commandLines(command));
    // The shell gets the script as a C string, so a NUL would silently cut it off.
    if (script.find('\0') != std::string::npos) failedToStart(command, EINVAL);
    Pipe output;
    if (!output.ok()) failedToStart(command, errno);
    SpawnActions actions;
    if (!actions.ok()) failedToStart(command, ENOMEM);
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), output.writeEnd(), 1);
    posix_spawn_file_actions_adddup2(actions.get(), output.writeEnd(), 2);
    // Runs after the dup2 actions, because it closes the pipe's write end they copy from.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    SpawnAttributes attributes;
    if (!attributes.ok()) failedToStart(command, ENOMEM);

    std::string sh = "/bin/sh", dashC = "-c";
    std::vector<char*> argv{sh.data(), dashC.data(), script.data(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, "/bin/sh", actions.get(), attributes.get(), argv.data(), environ);
    if (rc != 0) failedToStart(command, rc);
    // While the parent holds a write end, read would never report the end of the pipe.
    output.closeWrite();

    std::string bytes;
    {
        // Until the child is reaped its group id cannot be reused, so the kill
        // reaches only its own processes. Killing them closes the pipe.
        auto kill = run.onCancel([pid] { ::kill(-pid, SIGKILL); });
        char buf[kReadPiece];
        for (;;) {
            ssize_t n = ::read(output.readEnd(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // The end comes once every process holding the write end has closed it, including
            // background ones the command left behind. A read error also ends the loop and keeps
            // the bytes so far.
            if (n <= 0) break;
            bytes.append(buf, size_t(n));
        }
    }
    output.closeRead();
    int status = 0;
    // Reaped after the block above, so the handle of the cancel hook is gone before the pid can be
    // reused.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Comes after the reap, so a raise here leaves no zombie.
    run.check();
    return kw::values::utf8ToUtf16(bytes);
}

}  // namespace kw::functions
