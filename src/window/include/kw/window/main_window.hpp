// TfrmMain: the operator's window on the terminal (ncurses).
//
//   line 1     the caption: "Kwelbrix v0.1[2026-12-18 10:00:00]8833 Work: ..."
//   line 2     the status panel: Server Port, SSL Port, Connect, Session, Flow
//   lines 3..  the log memo (the last 255 lines, bright green on black)
//   last line  the keys, and "[x] 24 o'Clock Restart" at the right edge
//
// Keys: q (or F10) closes the window, r (or a click on the box) toggles the box,
// PgUp/PgDn/Home/End scroll the memo. Closing the terminal closes the window too.
// The window runs the main thread's loop: the server module's Timer1 every second
// and Timer2 once after 1.5 s, the control signals, the key presses, and the lines
// other threads hand over. Redraws are throttled (kRedrawInterval); lines are
// taken into the memo, and their senders released, as soon as the loop wakes.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "kw/server/core/main_loop.hpp"
#include "kw/server/core/tdm.hpp"
#include "kw/window/line_handover.hpp"
#include "kw/window/log_memo.hpp"

// The curses screen type, kept out of this header.
struct screen;
typedef struct screen SCREEN;

namespace kw::window {

inline constexpr std::chrono::milliseconds kRedrawInterval{100};
inline constexpr char kKeysHint[] = "q quit  r restart box  PgUp/PgDn scroll";

// Blocks SIGWINCH in the calling thread and the threads it starts (the window's
// loop takes it through a signal descriptor). Call first in main, with the
// control signals, before any thread exists.
void blockResizeSignal();

class TfrmMain {
public:
    // Opens the screen and takes the window lines of every thread; none when the
    // terminal cannot be driven (the server then runs in service mode).
    static std::unique_ptr<TfrmMain> open();
    // Closes the window (close()).
    ~TfrmMain();
    TfrmMain(const TfrmMain&) = delete;
    TfrmMain& operator=(const TfrmMain&) = delete;

    // Runs until the window is closed (Stop: q, F10, SIGTERM, SIGINT, the terminal
    // gone) or a pending restart ends the tick (Restart; SIGHUP asks for one).
    kw::server::LoopEnd run(kw::server::TDM& dm);

    // Ends the screen; window lines go to standard output from now on (those still
    // queued first), and no sender waits any more. Idempotent.
    void close();

private:
    explicit TfrmMain(SCREEN* screen);
    void onLine(const std::string& line);
    void takeLines();
    void toggleRestartBox(kw::server::TDM& dm);
    bool handleKeys(kw::server::TDM& dm);  // false: the window is to close
    void draw(const kw::server::TDM& dm);
    std::size_t memoRows() const;

    SCREEN* screen_ = nullptr;
    std::thread::id mainThread_ = std::this_thread::get_id();
    LineHandover handover_;
    LogMemo memo_;
    bool open_ = false;
    bool dirty_ = true;
};

}  // namespace kw::window
