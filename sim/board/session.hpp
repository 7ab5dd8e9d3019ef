// A board session: the board booted with its kernel console, put together
// in one place for the event loop, the scripted runs, the tests and the
// fuzzer.
#pragma once

#include "board.hpp"
#include "console.hpp"

#include <memory>

namespace board {

struct SessionOptions {
    sim::ModuleFlavour flavour = sim::ModuleFlavour::Host;
    std::string module_dir;  // empty: the flavour's own
    // The host's real tick count; empty: a clock that stands still but for
    // what the commands move (a scripted run, a test).
    std::function<uint64_t()> real_ticks;
    // The serial console's bytes; CR LF line ends (a terminal) or LF alone.
    SerialConsole::Sink serial;
    bool crlf = true;
    // Every kernel message as it is logged, and a failed kernel self-check.
    std::function<void(const std::string &)> on_message;
    std::function<void(const std::string &)> on_panic;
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
