// The kernel console's command table: each row a command (or a group of
// subcommands) with its typed parameters, its line of help and what runs it.
// Commands, completion and help all walk this one table; the rows of a
// scripted run's own lines (`expect`, `wait-for`, `fails`) are in it too,
// seen only when the console serves a script.
#pragma once

#include "params.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace board {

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

const std::vector<Entry> &command_table();

// The entry of `level` called `name`; script lines only for a scripted run.
const Entry *find(const std::vector<Entry> &level, std::string_view name, bool script);

// "button hold <time>", "watchdog [on|off|ping]"; without `subs`, "watchdog".
std::string usage(const std::string &path, const Entry &e, bool subs = true);
// A line of help: the usage and what the command does.
std::string listing(const std::string &path, const Entry &e, bool subs = true);

// Every command that runs, with its full path ("button hold"), in the
// table's order; with `script`, the lines of scripted runs too.
struct Command {
    std::string path;
    const Entry *entry;
};
std::vector<Command> commands(bool script = false);

// The operator's command table as help lists it: every command's usage
// ("button hold <time>"), for the tests and the README.
std::vector<std::string> command_paths(bool script = false);

}  // namespace board
