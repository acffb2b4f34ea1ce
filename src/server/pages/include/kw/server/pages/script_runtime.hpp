// What script pages and Include share: the function group, the compiled-script
// cache, the script folders, and running one script file with the hosts' limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kw/host/script_text.hpp"  // errorText, reworkErrorMessage, decodeScriptText
#include "kw/script/engine.hpp"
#include "kw/server/pages/script_cache.hpp"
#include "kw/server/routing/routing.hpp"

namespace kw::server {

// Deepest nesting of Include calls on one thread (a page that includes a file
// that includes another ... counts one level per Include).
inline constexpr int kMaxIncludeDepth = 64;

struct ScriptRuntime {
    kw::script::TKwFunctionGroup* functions = nullptr;
    RoutingConfig routing;  // root, [Script] lines, index pages, switches
    ScriptCache<kw::script::CompiledScript> cache;

    // Reads (through the cache), compiles and runs a script file for the
    // connection with the hosts' four limits; returns its output. Errors pass on
    // unchanged (KwError from the engine, std::system_error from reading).
    // `run`: the run the file belongs to (an included file shares its caller's);
    // null makes the file a run of its own.
    std::u16string runFile(const std::filesystem::path& file, kw::script::Sender connection,
                           kw::script::RunScope* run = nullptr);
    // The same for a file whose identity the caller has just taken.
    std::u16string runFile(const std::filesystem::path& file, const FileIdentity& identity,
                           kw::script::Sender connection, kw::script::RunScope* run = nullptr);

    // chooseScriptFolder, remembered per thread and host for up to a second (the
    // folder test is a file-system call on every request otherwise).
    std::u16string scriptFolderFor(std::u16string_view host) const;

    // The folders Include may read from: the default Script folder and every
    // folder named in [Script] (each ending in "/").
    std::vector<std::u16string> scriptFolders() const;

private:
    // Tells runtimes apart in the per-thread folder memory (addresses repeat).
    const std::uint64_t serial_ = nextSerial();
    static std::uint64_t nextSerial() noexcept;
};

}  // namespace kw::server
