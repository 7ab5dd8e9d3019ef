// A board session: the board booted with its kernel console, put together
// in one place for the event loop, the scripted runs, the tests and the
// fuzzer.
#pragma once

#include "board/board.hpp"
#include "console/console.hpp"

#include <memory>

namespace board {

struct SessionOptions {
    // An empty board.real_ticks is a clock that stands still but for what
    // the commands move (a scripted run, a test); an empty
    // board.interrupted asks the console's hooks.
    Options board;
    ConsoleHooks hooks;
};

class Session {
public:
    // Powers the board on and boots it; its console is ready for requests.
    explicit Session(SessionOptions options);

    Board &board() { return *board_; }
    KernelConsole &console() { return *console_; }

private:
    std::unique_ptr<Board> board_;
    std::unique_ptr<KernelConsole> console_;
};

}  // namespace board
