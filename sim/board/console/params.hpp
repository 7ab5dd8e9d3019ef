// A command's parameters. Each has a kind, which says how its word is read,
// what TAB offers in its place and what '?' says of it; the console reads
// every command's words through them, so a command gets its values read.
#pragma once

#include "board/clock.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace board {

class Board;

enum class Kind {
    Flag,    // its own name ("--previous"), or left out
    Time,    // "500ms", "10s", "3m": ticks, at most `most`
    Module,  // a module's name, offered from `choices`
    Count,   // up to seven digits
    File,    // a path on this machine, taken as typed
    Text,    // the rest of the line as typed, blanks and all (maybe empty)
};

struct Param {
    Kind kind;
    std::string name;  // as usage shows it: "<time>", "--previous", "TEXT"
    bool optional = false;
    Ticks most{};                                            // Time: the longest
    std::vector<std::string> (*choices)(Board &) = nullptr;  // Module: the names that fit now
};

// A parameter's value, read from its word.
struct Value {
    bool given = false;
    std::string word;     // as typed
    Ticks ticks{};        // Time: how long
    uint64_t number = 0;  // Count: the count
};

// "[<time>]", "<module>": a parameter as usage shows it.
std::string shown(const Param &p);
std::string shown(const std::vector<Param> &params);

// The words after a command, given to its parameters in order: a Flag takes
// only its own name, a Text the rest of the line. False when the words do
// not fit the parameters (too few, too many): a usage error.
bool assign(const std::vector<Param> &params, const std::vector<std::string> &words, std::string_view rest,
            std::vector<Value> &values);

// For words that do not fit the parameters: the time they would fit with
// once two neighbours are one word ("10 s" for "10s"), or nothing.
std::string time_split_in_two(const std::vector<Param> &params, const std::vector<std::string> &words);

// Reads each given value as its kind asks; false with why for the first
// that does not read.
bool read(const std::vector<Param> &params, std::vector<Value> &values, std::string *why);

// What TAB may put in place of the parameter now, `typed` begun.
std::vector<std::string> completions(const Param &p, Board &board, std::string_view typed);

// The lines '?' adds after a command's own about its parameter; `typed`: its
// word is on the line already.
std::vector<std::string> help_lines(const Param &p, Board &board, bool typed);

}  // namespace board
