// Scripted runs: console commands one a line against a booted board, on a
// clock that moves only when the script moves it, so that a script gives the
// same output on every run and every machine.
//
// A line is a console command (a `#` after a blank starts a comment on it),
// a comment (`#` its first non-blank), or one of the script's own lines, rows
// of the console's command table (`help` lists them); a check takes its TEXT
// to the end of the line, `#` included:
//
//   expect TEXT                    a line shown since the last command (not
//                                  used up) contains TEXT; lines before it
//                                  are used up
//   expect-not TEXT                no such line contains TEXT
//   wait-for TEXT [within <time>]  the clock runs until a line shown contains
//                                  TEXT; fails after that time (60 s)
//   fails COMMAND                  COMMAND must run and be refused by the
//                                  board; the run goes on
//   exit                           the run ends here
//
// The run stops at the first line that fails and says which one. A script
// that runs no line at all (empty, comments only) checks nothing: it does
// not pass. Output that cannot be written fails the run.
#pragma once

#include "board/clock.hpp"
#include "board/module_source.hpp"
#include "console/transcript.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>

namespace board {

class Board;

struct ScriptOptions {
    std::string name = "-";  // the script's name in messages
    ModuleSource modules;
    bool show_boot = false;  // the boot's messages on the output, not on errors
    // Plain lines of output, each ending in LF.
    std::function<void(std::string_view)> out;
    // The boot's messages (unless shown) and what went wrong.
    std::function<void(std::string_view)> err;
    // Once `out` or `err` could not write what they were given: why (naming
    // the file); empty until then. Output lost fails the run.
    std::function<std::string()> lost;
    // Once the run is to stop (Ctrl-C, a termination signal): the signal's
    // number; 0 until then.
    std::function<int()> interrupted;
    // A long advance says how far it got on `err`, once a second.
    bool show_progress = false;
    // The line under way, for a report should the process die with it.
    std::function<void(unsigned line)> at_line;
    // Host time the run may take; 0: no limit. Past it the command under
    // way stops and the run ends with SCRIPT_TIMED_OUT. The first run of a
    // board counts its boot too.
    Ticks timeout;
    // The board is powered, not yet booted (see Options::on_power_on).
    std::function<void(Board &)> on_power_on;
};

// Exit statuses of a run.
enum ScriptStatus : int {
    SCRIPT_PASSED = 0,
    SCRIPT_FAILED = 1,           // a command or an expectation failed
    SCRIPT_UNREADABLE = 2,       // the script could not be read
    SCRIPT_BOARD_DIED = 3,       // a kernel self-check failed, or the boot did not load what it loads
    SCRIPT_CHECKED_NOTHING = 4,  // no line ran: the script is empty, comments only, or leaves at once
    SCRIPT_TIMED_OUT = 124,      // it ran longer than its time limit, as timeout(1) ends
    SCRIPT_INTERRUPTED = 128,    // plus the number of the signal that stopped it
};

// Runs the script on a board booted for it.
int run_script(std::istream &in, const ScriptOptions &options);

class Session;

// A board booted once for many scripted runs, one after another: the boot
// loads every module, which costs more than most scripts (a fuzzer runs
// thousands). Each run starts where the last one left the board: its
// modules, clock, button and keeper as they were.
class ScriptBoard {
public:
    // Boots the board of `options`' flavour and module folder; the boot's
    // messages go where `options` send them, as for run_script.
    explicit ScriptBoard(const ScriptOptions &options);
    ~ScriptBoard();
    ScriptBoard(const ScriptBoard &) = delete;
    ScriptBoard &operator=(const ScriptBoard &) = delete;

    // Runs the script on the board as it stands, as run_script does; a board
    // that died while booting fails the first run.
    int run(std::istream &in, const ScriptOptions &options);
    Session &session() { return *session_; }

private:
    Transcript blank_transcript();
    int fail(int status, const std::string &why);
    int line(const std::string &text);
    int stop_signal() const { return o_ && o_->interrupted ? o_->interrupted() : 0; }
    std::string lost() const { return o_ && o_->lost ? o_->lost() : std::string(); }
    bool timed_out() const { return deadline_ && std::chrono::steady_clock::now() >= *deadline_; }
    // A stop or a time-out that ends the run: the status and the reason.
    int ended(std::string *why) const;

    const ScriptOptions *o_;  // of the run under way; null between runs
    Transcript transcript_;
    bool booted_ = false;
    bool left_ = false;
    unsigned line_ = 0;
    unsigned ran_ = 0;                             // lines of this run that ran
    std::chrono::steady_clock::time_point shown_;  // the last progress report
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::chrono::steady_clock::time_point powered_on_;
    unsigned runs_ = 0;
    std::unique_ptr<Session> session_;
};

}  // namespace board
