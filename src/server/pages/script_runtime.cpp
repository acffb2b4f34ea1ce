#include "kw/server/pages/script_runtime.hpp"

#include <atomic>
#include <chrono>
#include <unordered_map>

#include "kw/host/paths.hpp"
#include "kw/host/server_config.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {

namespace {

void replaceAll(std::u16string& s, std::u16string_view from, std::u16string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::u16string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

}  // namespace

std::u16string decodeScriptText(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return kw::values::utf8ToUtf16(bytes);
}

std::u16string errorText(const std::exception& e) {
    if (auto* kw = dynamic_cast<const kw::values::KwError*>(&e)) return kw->message();
    return kw::values::utf8ToUtf16(e.what());
}

std::u16string reworkErrorMessage(std::u16string m, bool forInclude) {
    replaceAll(m, u" EKwScript compiling ", u"Kwelbrix");
    replaceAll(m, u"KW Function", u"Function");
    replaceAll(m, u"\r\n", u"");
    replaceAll(m, u" EKwScript in", u"");
    replaceAll(m, u" in FunctionGroup", u"");
    if (forInclude) replaceAll(m, u"Exception AssignmentES:", u"");
    return m;
}

std::u16string ScriptRuntime::runFile(const std::filesystem::path& file, kw::script::Sender connection,
                                      kw::script::RunScope* run) {
    return runFile(file, fileIdentity(file), connection, run);
}

std::u16string ScriptRuntime::runFile(const std::filesystem::path& file, const FileIdentity& identity,
                                      kw::script::Sender connection, kw::script::RunScope* run) {
    kw::script::TKwScriptEngine engine;
    engine.FunctionGroup = functions;
    engine.UseHostLimits();
    auto compiled = cache.get(file, identity, [&engine](const std::string& bytes) {
        return engine.Compile(decodeScriptText(bytes));
    });
    return engine.ExecuteToText(connection, *compiled, run);
}

std::uint64_t ScriptRuntime::nextSerial() noexcept {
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
    if (owner != serial_ || remembered.size() > 64) {
        remembered.clear();
        owner = serial_;
    }
    auto it = remembered.find(std::u16string(host));
    if (it != remembered.end() && now - it->second.at < std::chrono::seconds(1)) return it->second.folder;
    std::u16string folder = chooseScriptFolder(routing, host);
    remembered[std::u16string(host)] = Entry{folder, now};
    return folder;
}

std::vector<std::u16string> ScriptRuntime::scriptFolders() const {
    std::vector<std::u16string> out;
    out.push_back(getPath(routing.root, u"./Script"));
    for (const auto& line : routing.scriptDirs) out.push_back(getPath(routing.root, lineValue(line)));
    return out;
}

}  // namespace kw::server
