/*
 * Draws the server's status and log with curses and drives its timers from one poll loop on the
 * main thread. run() sleeps until the next timer, the next permitted redraw, or input from the
 * keyboard, the line handover or the signal descriptor. Log lines arrive through the sink the
 * constructor installs: the main thread adds them to the memo directly, while other threads go
 * through the handover and wait for takeLines(). Changes set dirty_ and the loop calls draw()
 * later, except on a resize, which draws at once.
 */
#include "kw/window/main_window.hpp"

#include <curses.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>

#include "kw/host/event_log.hpp"
#include "kw/host/server_config.hpp"
#include "kw/server/core/status_panel.hpp"
#include "kw/values/utf.hpp"

namespace kw::window {
namespace {

using Clock = std::chrono::steady_clock;
using kw::values::utf16ToUtf8;

enum Colours : short { kMemo = 1, kCounter = 2, kCaption = 3 };

std::string boxText(bool checked) {
    return std::string(checked ? "[x] " : "[ ] ") + utf16ToUtf8(kw::server::kRestartBoxCaption);
}

// The first `width` characters of a UTF-8 line (one column each).
std::string fitted(const std::string& s, int width) {
    if (width <= 0) return {};
    size_t i = 0;
    int chars = 0;
    while (i < s.size() && chars < width) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the sequence: 0xC3 is below 0xE0, so the character
        // takes 2 bytes.
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
    }
    return s.substr(0, std::min(i, s.size()));
}

void put(int row, int col, const std::string& text, int attr = 0) {
    if (row < 0 || row >= LINES || col >= COLS) return;
    attron(attr);
    mvaddstr(row, col, fitted(text, COLS - col).c_str());
    attroff(attr);
}

// Whether the controlling terminal is still there (a SIGHUP may mean it closed).
bool terminalPresent() {
    winsize ws{};
    return ::ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0 && ::isatty(STDOUT_FILENO);
}

// Delivers the four signals as readable data, which works only while they are blocked.
// blockResizeSignal() covers SIGWINCH alone; the other three must be blocked by the caller as
// well.
int makeSignalFd() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGWINCH}) sigaddset(&set, sig);
    return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace

void blockResizeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::unique_ptr<TfrmMain> TfrmMain::open() {
    // Must come before newterm, because curses relies on the locale to handle multibyte text.
    std::setlocale(LC_ALL, "");
    // newterm, unlike initscr, reports a terminal it cannot drive instead of ending the process.
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (!screen) return nullptr;
    return std::unique_ptr<TfrmMain>(new TfrmMain(screen));
}

// Must run on the thread that later calls run(), because mainThread_ is taken here and decides
// which lines skip the handover.
TfrmMain::TfrmMain(SCREEN* screen) : screen_(screen) {
    set_term(screen_);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    // Makes getch() return ERR when no key waits. handleKeys() relies on this to end its loop; a
    // blocking read would stall the timers.
    nodelay(stdscr, TRUE);
    curs_set(0);
    mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED, nullptr);
    mouseinterval(0);
    if (has_colors()) {
        start_color();
        init_pair(kMemo, COLOR_GREEN, COLOR_BLACK);
        init_pair(kCounter, COLOR_BLUE, COLOR_BLACK);
        init_pair(kCaption, COLOR_BLACK, COLOR_GREEN);
        bkgd(COLOR_PAIR(kMemo));
    }
    open_ = true;
    kw::server::setWindowSink([this](const std::string& line) { onLine(line); });
}

TfrmMain::~TfrmMain() { close(); }

void TfrmMain::close() {
    if (!open_) return;
    open_ = false;
    // The sink goes first so that new lines no longer reach this object; then the waiting senders
    // are released, and the leftover lines are printed only after endwin() has given the terminal
    // back.
    kw::server::setWindowSink({});
    handover_.close();
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    // Lines handed over while the window closed are not lost.
    for (const auto& line : handover_.take().lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void TfrmMain::onLine(const std::string& line) {
    // The main thread must not use the handover: it would wait for itself to call takeLines() and
    // never wake.
    if (std::this_thread::get_id() == mainThread_) {
        memo_.add(line);
        dirty_ = true;
    } else {
        handover_.handOver(line);
    }
}

void TfrmMain::takeLines() {
    LineHandover::Batch batch = handover_.take();
    if (batch.lines.empty()) return;
    for (auto& line : batch.lines) memo_.add(std::move(line));
    // Comes after the lines are in the memo, since it tells their senders that they may continue.
    handover_.shown(batch.last);
    dirty_ = true;
}

void TfrmMain::toggleRestartBox(kw::server::TDM& dm) {
    dm.CheckBox1 = !dm.CheckBox1;  // the next midnight follows the box at once
    // A failed save is only logged, and the new state of the box stays in force for this run.
    try {
        kw::server::writeAutoRestart(dm.root(), dm.CheckBox1);
    } catch (const std::exception& e) {
        kw::server::wLogShow(u"The 24 o'clock restart setting could not be saved: " +
                             kw::values::utf8ToUtf16(e.what()));
    }
    dirty_ = true;
}

// Three rows go to the caption, the status and the keys, so 24 lines leave 21. The test keeps a
// tiny window from giving a negative number that turns into a huge size_t.
std::size_t TfrmMain::memoRows() const { return LINES > 3 ? static_cast<std::size_t>(LINES - 3) : 0; }

bool TfrmMain::handleKeys(kw::server::TDM& dm) {
    for (int ch = getch(); ch != ERR; ch = getch()) {
        switch (ch) {
            case 'q':
            case 'Q':
            case KEY_F(10): return false;
            case 'r':
            case 'R': toggleRestartBox(dm); break;
            case KEY_PPAGE: memo_.scrollBy(static_cast<long>(memoRows()), memoRows()); break;
            case KEY_NPAGE: memo_.scrollBy(-static_cast<long>(memoRows()), memoRows()); break;
            case KEY_HOME: memo_.scrollToTop(memoRows()); break;
            case KEY_END: memo_.scrollToEnd(); break;
            case KEY_RESIZE: break;
            case KEY_MOUSE: {
                MEVENT ev{};
                if (getmouse(&ev) != OK) break;
                int width = static_cast<int>(boxText(dm.CheckBox1).size());
                // The box text sits flush right, as draw() puts it: at 22 characters in 80 columns
                // it starts at column 58.
                if (ev.y == LINES - 1 && ev.x >= COLS - width) toggleRestartBox(dm);
                break;
            }
            default: break;
        }
        dirty_ = true;
    }
    return true;
}

void TfrmMain::draw(const kw::server::TDM& dm) {
    const kw::server::StatusPanel& p = dm.panel();
    erase();
    int counter = COLOR_PAIR(kCounter) | A_BOLD;
    int memo = COLOR_PAIR(kMemo) | A_BOLD;  // bright green on black
    std::string caption = utf16ToUtf8(p.caption);
    // Pads with blanks so that the caption colour fills the row; put() cuts what is too long.
    caption.resize(std::max<size_t>(caption.size(), static_cast<size_t>(COLS)), ' ');
    put(0, 0, caption, COLOR_PAIR(kCaption));

    int col = 0;
    auto piece = [&](const std::u16string& text, int attr) {
        std::string s = utf16ToUtf8(text);
        put(1, col, s, attr);
        // Leaves two blanks after each piece. The col -= 1 after a caption narrows that to one, so
        // a 7-character caption at column 10 has its counter at column 18.
        col += static_cast<int>(s.size()) + 2;
    };
    piece(p.SrvStatus, memo);
    piece(p.Label2, memo);
    piece(kw::server::kConnectCaption, memo);
    col -= 1;
    piece(p.SrvLinkCount, counter);
    piece(kw::server::kSessionCaption, memo);
    col -= 1;
    piece(p.Label3, counter);
    piece(kw::server::kFlowCaption, memo);
    col -= 1;
    piece(p.Label6, counter);
    if (p.LogFailed != u"0") {
        piece(kw::server::kLogFailedCaption, memo);
        col -= 1;
        piece(p.LogFailed, counter);
    }

    std::size_t rows = memoRows();
    const auto& lines = memo_.lines();
    std::size_t first = memo_.firstShown(rows);
    for (std::size_t i = 0; i < rows && first + i < lines.size(); ++i)
        put(static_cast<int>(2 + i), 0, lines[first + i], memo);

    std::string box = boxText(dm.CheckBox1);
    put(LINES - 1, 0, kKeysHint, COLOR_PAIR(kMemo));
    put(LINES - 1, std::max(0, COLS - static_cast<int>(box.size())), box, memo);
    refresh();
    dirty_ = false;
}

kw::server::LoopEnd TfrmMain::run(kw::server::TDM& dm) {
    using kw::server::LoopEnd;
    int sigfd = makeSignalFd();
    auto began = Clock::now();
    auto nextTick = began + kw::server::kTickInterval;
    auto timer2At = began + kw::server::kTimer2Delay;
    bool timer2Pending = true;
    auto lastDraw = Clock::time_point{};
    LoopEnd end = LoopEnd::Stop;
    for (bool running = true; running;) {
        auto now = Clock::now();
        if (timer2Pending && now >= timer2At) {
            timer2Pending = false;
            dm.Timer2Timer();
            dirty_ = true;
        }
        if (now >= nextTick) {
            // Keeps a steady beat when slightly late but drops missed ticks after a long stall.
            // With a one-second interval and a tick due at 5.0, running at 5.2 sets 6.0, while
            // running at 7.3 sets 8.3.
            nextTick = (nextTick + kw::server::kTickInterval < now) ? now + kw::server::kTickInterval
                                                                    : nextTick + kw::server::kTickInterval;
            dirty_ = true;
            if (!dm.Timer1Timer()) {
                end = LoopEnd::Restart;
                break;
            }
        }
        if (dirty_ && now - lastDraw >= kRedrawInterval) {
            draw(dm);
            lastDraw = now;
        }
        auto wake = nextTick;
        if (timer2Pending) wake = std::min(wake, timer2At);
        // A change 40 ms after the last redraw shortens the sleep to at most 60 ms, so it shows
        // even if nothing else happens.
        if (dirty_) wake = std::min(wake, lastDraw + kRedrawInterval);
        int timeout = static_cast<int>(
            std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count()));
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {handover_.wakeFd(), POLLIN, 0}, {sigfd, POLLIN, 0}};
        if (::poll(fds, 3, timeout) <= 0) continue;
        if (fds[1].revents & POLLIN) takeLines();
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) running = false;  // the terminal is gone
        else if ((fds[0].revents & POLLIN) && !handleKeys(dm)) running = false;
        if (fds[2].revents & POLLIN) {
            signalfd_siginfo info{};
            // Reads until the non-blocking descriptor is empty, as several signals may be pending.
            while (::read(sigfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                switch (info.ssi_signo) {
                    case SIGTERM:
                    case SIGINT: running = false; break;
                    case SIGHUP:
                        if (terminalPresent()) dm.requestRestart();
                        else running = false;
                        break;
                    case SIGWINCH: {
                        winsize ws{};
                        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) resizeterm(ws.ws_row, ws.ws_col);
                        draw(dm);  // at once: the old layout no longer fits
                        lastDraw = Clock::now();
                        break;
                    }
                    default: break;
                }
            }
        }
    }
    ::close(sigfd);
    return end;
}

}  // namespace kw::window
