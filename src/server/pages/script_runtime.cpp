/*
 * Runs script files through an engine made for each run, with the compiled form obtained through a
 * shared cache, and chooses the script folder for a host. The folder choice is remembered per
 * thread for a short time, keyed by host and tied to the runtime object by its serial.
 */
#include "kw/server/pages/script_runtime.hpp"

#include <atomic>
#include <chrono>
#include <unordered_map>

#include "kw/host/paths.hpp"
#include "kw/host/server_config.hpp"

namespace kw::server {

std::u16string ScriptRuntime::runFile(const std::filesystem::path& file, kw::script::Sender connection,
                                      kw::script::RunScope* run) {
    return runFile(file, fileIdentity(file), connection, run);
}

std::u16string ScriptRuntime::runFile(const std::filesystem::path& file, const FileIdentity& identity,
                                      kw::script::Sender connection, kw::script::RunScope* run) {
    kw::script::TKwScriptEngine engine;
    engine.FunctionGroup = functions;
    engine.UseHostLimits();
    // The callback borrows the local engine, so it is valid only until this call of runFile
    // returns.
    auto compiled = cache.get(file, identity,
                              [&engine](const std::string& bytes) { return engine.Compile(decodeScriptText(bytes)); });
    return engine.ExecuteToText(connection, *compiled, run);
}

std::uint64_t ScriptRuntime::nextSerial() noexcept {
    // Counting starts at 1, so the value 0 that a thread's owner starts with matches no number
    // given out here.
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

std::u16string ScriptRuntime::scriptFolderFor(std::u16string_view host) const {
    struct Entry {
        std::u16string folder;
        std::chrono::steady_clock::time_point at;
    };
    // Per thread, so that no lock is taken; owners differ only in tests.
    thread_local std::uint64_t owner = 0;
    thread_local std::unordered_map<std::u16string, Entry> remembered;
    auto now = std::chrono::steady_clock::now();
    // Entries of another runtime must not answer for this one. The size limit keeps varied host
    // names from growing the map: once it holds 65 entries, the next call empties it.
    if (owner != serial_ || remembered.size() > 64) {
        remembered.clear();
        owner = serial_;
    }
    auto it = remembered.find(std::u16string(host));
    // A remembered folder is used for less than a second, so a changed choice shows up soon after.
    if (it != remembered.end() && now - it->second.at < std::chrono::seconds(1)) return it->second.folder;
    std::u16string folder = chooseScriptFolder(routing, host);
    remembered[std::u16string(host)] = Entry{folder, now};
    return folder;
}

std::vector<std::u16string> ScriptRuntime::scriptFolders() const { return kw::server::scriptFolders(routing); }

}  // namespace kw::server
