// The self-update of the server module: the updater's hand-over at Timer2, the
// removal of a spent updater copy, and what a restart executes.
#include <thread>

#include "kw/host/paths.hpp"
#include "kw/server/core/relaunch.hpp"
#include "kw/server/core/self_update.hpp"
#include "kw/server/core/tdm.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

std::u16string u16(const std::string& s) { return values::utf8ToUtf16(s); }

constexpr int kRemoveTries = 300;
constexpr std::chrono::milliseconds kRemovePause{100};

}  // namespace

std::filesystem::path TDM::updaterPath() const { return options_.root / kUpdaterName; }

void TDM::handOverUpdate() {
    // Argument 3 names the executable to replace with this process's own bytes.
    std::filesystem::path target = options_.arguments.size() >= 3 ? options_.arguments[2] : std::string();
    if (target.empty()) {
        wLogShow(u"Update: no executable to replace was named.");
    } else {
        try {
            replaceExecutable(executablePath(), target);
            wLogShow(u"Update: " + u16(target.string()) + u" replaced, starting it.");
        } catch (const std::exception& e) {
            wLogShow(u"Update: " + u16(target.string()) + u" was not replaced: " + u16(e.what()));
        }
    }
    requestRestart();  // the next tick ends this process and starts the target
}

void TDM::removeSpentUpdater() {
    std::filesystem::path updater = updaterPath();
    std::error_code ec;
    // A copy that differs from the running executable waits for the next restart.
    if (!std::filesystem::exists(updater, ec) || !sameBytes(updater, executablePath())) return;
    for (int i = 0; i < kRemoveTries && std::filesystem::exists(updater, ec); ++i) {
        if (std::filesystem::remove(updater, ec)) break;
        std::this_thread::sleep_for(kRemovePause);
    }
}

Relaunch TDM::restartPlan(const std::vector<std::string>& options) const {
    std::string self = executablePath().string();
    if (updateMode()) {
        std::string target = options_.arguments.size() >= 3 ? options_.arguments[2] : std::string();
        if (!target.empty()) return {target, relaunchArguments(target, vStartTime, options)};
        return {self, relaunchArguments(self, vStartTime, options)};
    }
    std::filesystem::path updater = updaterPath();
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(updater, ec))) {
        std::string refusal = updateRefusal(updater, self);
        if (refusal.empty()) {
            wLogShow(u"Restart through the updater " + u16(updater.string()));
            std::vector<std::string> args = relaunchArguments(updater.string(), vStartTime, {});
            args.push_back("up");
            args.push_back(self);
            args.insert(args.end(), options.begin(), options.end());
            return {updater.string(), std::move(args)};
        }
        wLogShow(u"The update copy " + u16(updater.string()) + u" is left alone: " + u16(refusal));
    }
    return {self, relaunchArguments(self, vStartTime, options)};
}

}  // namespace kw::server
