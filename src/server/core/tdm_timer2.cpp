// Timer2 and the scheduled tasks' part of the stop sequence.
#include "kw/server/core/tdm.hpp"
#include "kw/host/script_text.hpp"

namespace kw::server {

namespace {
constexpr std::u16string_view kEmptyTaskListing = u"{\"TaskInfo\":[]}";
}

void TDM::Timer2Timer() {
    if (updateMode()) return;
    if (tasks.load) {
        try {
            tasks.load();
        } catch (const std::exception& e) {
            // A task header that is not JSON ends the loading of the folder.
            wLogShow(u"Task loading stopped: " + errorText(e));
        }
    }
}

void TDM::stopTasks() {
    if (tasks.listing) {
        std::u16string report = tasks.listing();
        if (report != kEmptyTaskListing) wLog(u"Plan task status when exiting: " + report);
    }
    if (tasks.requestEnd) tasks.requestEnd();
}

}  // namespace kw::server
