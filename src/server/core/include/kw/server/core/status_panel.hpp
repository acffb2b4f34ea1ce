// What the operator's window shows, as Timer1 keeps it: the caption with the time
// and the uptime, and the captions of the status panel. Written and read on the
// main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace kw::server {

struct StatusPanel {
    std::u16string caption = u"Kwelbrix";  // the window's title line
    std::u16string SrvStatus = u"Server Port : off";
    std::u16string Label2 = u"SSL Port : off";   // the TLS listener's port when it runs
    std::u16string SrvLinkCount = u"0";          // open connections
    std::u16string Label3 = u"0";                // tracked sessions
    std::u16string Label6 = u"up 0 B down 0 B";  // traffic totals
    // Event log lines lost to failed writes since start (an addition to the
    // designed panel; the window shows it only once it is not "0").
    std::u16string LogFailed = u"0";
    uint64_t changes = 0;  // counts the ticks that changed a text
};

// The fixed captions beside the counters.
inline constexpr char16_t kConnectCaption[] = u"Connect :";
inline constexpr char16_t kSessionCaption[] = u"Session :";
inline constexpr char16_t kFlowCaption[] = u"Flow :";
inline constexpr char16_t kLogFailedCaption[] = u"Log lost :";
inline constexpr char16_t kRestartBoxCaption[] = u"24 o'Clock Restart";

// The local calendar fields of a moment.
std::tm localFields(std::chrono::system_clock::time_point t);

// "[yyyy-MM-dd HH:nn:ss]" in local time.
std::u16string captionClock(std::chrono::system_clock::time_point now);

// Whether a local 00:00:00 lies in (previous, now]: the tick that sees it does the
// midnight work even when the tick of that very second came late or not at all.
bool midnightBetween(std::chrono::system_clock::time_point previous, std::chrono::system_clock::time_point now);

}  // namespace kw::server
