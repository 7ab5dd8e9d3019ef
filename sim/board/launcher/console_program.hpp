// The console program the launcher runs on the terminal: the board's copy of
// tarvex, as this machine's program or, with the board's MIPS objects, as the
// board's own MIPS program under user-mode emulation.
#pragma once

#include "board/module_source.hpp"

#include <string>
#include <vector>

namespace board {

struct ConsoleProgram {
    std::string file;               // the file run
    std::vector<std::string> argv;  // its arguments, from argv[0]
    std::string name;               // as messages name it
};

// The program and its arguments for `words` (none: the interactive console).
// With the MIPS flavour it says on standard error, in one line, which
// programs and module objects run. False, with one line there saying why, when a piece is
// missing.
bool console_program(const ModuleSource &modules, const std::vector<std::string> &words, ConsoleProgram &out);

}  // namespace board
