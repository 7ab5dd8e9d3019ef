// The kernel console's command table: each row a command (or a group of
// subcommands) with its typed parameters, its line of help and what runs it.
// Commands, completion and help all walk this one table, to any depth, and
// its code answers TAB and '?'; the rows of a scripted run's own lines are in
// it too, seen only when the console serves a script. Each row is written
// beside the code that runs it (commands.cpp and the other *_commands.cpp).
#pragma once

#include "params.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace board {

class Board;
struct Call;

struct Entry {
    std::string name{};
    std::vector<Param> params{};
    std::string help{};
    void (*run)(Call &) = nullptr;  // null: a subcommand must follow
    std::vector<Entry> sub{};
    bool script = false;  // a line of scripted runs alone
    bool check = false;   // looks at what was shown: no command of its own, not echoed
};

// The console's table: what the walks below go through unless given
// another `table` (a test's own).
const std::vector<Entry> &command_table();

// The entry of `level` called `name`; script lines only for a scripted run.
const Entry *find(const std::vector<Entry> &level, std::string_view name, bool script);

// "button hold <time>", "watchdog [on|off|ping]"; without `subs`, "watchdog".
std::string usage(const std::string &path, const Entry &e, bool subs = true);
// A line of help: the usage and what the command does.
std::string listing(const std::string &path, const Entry &e, bool subs = true);

// How far the words of a line reach into the table.
struct Walk {
    const std::vector<Entry> *level = nullptr;  // what the next word may be; empty: a parameter
    const Entry *entry = nullptr;               // the deepest entry matched
    std::string path;                           // its words
    size_t args = 0;                            // words after it
    std::string unknown;                        // the first word that fits nothing
    bool bad = false;
};
Walk walk(const std::vector<std::string> &words, bool script,
          const std::vector<Entry> &table = command_table());
// The names of a level's entries; script lines only for a scripted run.
std::vector<std::string> names_of(const std::vector<Entry> &level, bool script = false);
// Why a walk stopped at a word that fits nothing.
std::string unknown_word(const Walk &w);

// What TAB does to a line: the text to go on editing, completed when the
// entries or values that fit agree further; the ones to list when several
// fit and nothing can be added; a bell when nothing fits.
struct Completion {
    std::string text;
    std::vector<std::string> listed{};
    bool bell = false;
};
Completion complete_line(std::string_view line, Board &board, bool script,
                         const std::vector<Entry> &table = command_table());

// What '?' shows for a line: the entries that fit the word being typed with
// their help, or after a full command its subcommands or parameters; or why
// nothing fits.
struct Help {
    std::vector<std::string> lines;
    std::string error;
};
Help help_for(std::string_view line, Board &board, bool script,
              const std::vector<Entry> &table = command_table());

// Every command that runs, at any depth, with its full path ("button hold"),
// in the table's order, each before its subcommands; with `script`, the
// lines of scripted runs too. What help lists and the README names.
struct Command {
    std::string path;
    const Entry *entry;
};
std::vector<Command> commands(bool script = false, const std::vector<Entry> &table = command_table());

// Every command's usage as help lists it ("button hold <time>"), for the
// tests and the README; with `script`, the lines of scripted runs too.
std::vector<std::string> command_paths(bool script, const std::vector<Entry> &table = command_table());

}  // namespace board
