// The kernel console's commands: what a command's run is given, and the rows
// of the command table, each beside the code that runs it.
#pragma once

#include "command_table.hpp"
#include "console.hpp"
#include "time.hpp"
#include "words.hpp"

#include <functional>
#include <string>
#include <vector>

namespace board {

// One run of a command.
struct Call {
    Board &board;
    const ConsoleHooks &hooks;
    KernelConsole &console;
    std::string path;           // the command's words
    std::vector<Value> values;  // its parameters' values, read, in the table's order
    bool failed = false;
    std::string why;  // for a script line: why it failed, said by the run, not on the console

    const Value &operator[](size_t param) const { return values[param]; }
    void out(const std::string &text) { board.serial().line(text); }
    // Failed, as said on the console.
    void fail(const std::string &text)
    {
        failed = true;
        out(path + ": " + text);
    }
    // Failed, said by the scripted run alone.
    void refuse(const std::string &text)
    {
        failed = true;
        why = text;
    }
};

// The one loop that moves the clock for a command, in steps of at most ten
// seconds of board time (milliseconds of the host), looking between steps for
// a stop. With `met` it goes event by event and stops as soon as `met` holds,
// so that the clock stands at what was waited for. `done` is the time moved.
enum class ClockEnd { Done, Met, Interrupted };
ClockEnd run_clock(Call &c, Ticks ticks, Ticks &done, const std::function<bool()> &met = {});

// A negative errno as the C library says it.
std::string errno_text(int rc);

// What `gpio history` shows unless asked, and the most it shows.
inline constexpr Ticks HISTORY_SHOWN{3 * HZ};
inline constexpr Ticks HISTORY_LONGEST{60 * HZ};

// The rows of the console's commands (commands.cpp), in the order help lists
// them: its own and those on the modules (module_commands.cpp), on the
// board's lines (line_commands.cpp) and through its devices
// (device_commands.cpp); and the rows of the lines of scripted runs
// (script_commands.cpp).
std::vector<Entry> console_rows();
std::vector<Entry> module_rows();
std::vector<Entry> line_rows();
std::vector<Entry> device_rows();
std::vector<Entry> script_rows();
// How long `wait-for` waits unless told.
inline constexpr Ticks WAIT_FOR_WITHIN{60 * HZ};
// Where the word `within` that starts the wait's time is in `wait-for`'s
// text: its last one as a word of its own, with blanks on both sides (any
// blank: a tab is a space); npos for none.
size_t within_at(const std::string &text);

}  // namespace board
