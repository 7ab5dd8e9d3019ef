// The kernel console's command table, inside the console: each row a command
// (or a group of subcommands) with its parameters, its line of help and what
// runs it. Commands, completion and help all walk this one table; the rows of
// a scripted run's own lines (`expect`, `wait-for`, `fails`) are in it too,
// seen only when the console serves a script.
#pragma once

#include "console.hpp"
#include "time.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

// One run of a command.
struct Call {
    Board &board;
    const ConsoleHooks &hooks;
    KernelConsole &console;
    std::string path;               // the command's words
    std::vector<std::string> args;  // the words after it
    std::string rest;               // the line after the first word, as typed (trimmed)
    bool failed = false;
    std::string why;  // for a script line: why it failed, said by the run, not on the console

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

struct KernelConsole::Entry {
    std::string name{};
    std::string params{};  // shown after the name: "<module>", "[<lines>]"
    std::string help{};
    void (*run)(Call &) = nullptr;  // null: a subcommand must follow
    size_t min_args = 0, max_args = 0;
    std::vector<std::string> (*choices)(Board &) = nullptr;  // for the first parameter
    std::vector<Entry> sub{};
    bool script = false;  // a line of scripted runs alone
    bool check = false;   // looks at what was shown: no command of its own, not echoed
};

using Entry = KernelConsole::Entry;

const std::vector<Entry> &command_table();

bool blank(unsigned char c);
std::string quoted(std::string_view word);
std::string join(const std::vector<std::string> &words, const char *between);
// "button hold <time>", "watchdog [on|off|ping]".
std::string usage(const std::string &path, const Entry &e);
// A line of help: the usage and what the command does.
std::string listing(const std::string &path, const Entry &e);
// The entry of `level` called `name`; script lines only for a scripted run.
const Entry *find(const std::vector<Entry> &level, std::string_view name, bool script);

// The one loop that moves the clock for a command, in steps of at most ten
// seconds of board time (milliseconds of the host), looking between steps for
// a stop. With `met` it goes event by event and stops as soon as `met` holds,
// so that the clock stands at what was waited for. `done` is the time moved.
enum class ClockEnd { Done, Met, Interrupted };
ClockEnd run_clock(Call &c, uint64_t ticks, uint64_t &done, const std::function<bool()> &met = {});

// The lines of scripted runs (script_lines.cpp).
void cmd_expect(Call &c);
void cmd_expect_not(Call &c);
void cmd_wait_for(Call &c);
void cmd_fails(Call &c);

}  // namespace board
