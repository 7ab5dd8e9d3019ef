// The board and its kernel console on a clock the test moves, for the tests
// of the board (board_tests.cpp) and of its console (console_tests.cpp).
#pragma once

#include "contract_values.hpp"
#include "console/session.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace board {

// The clocks' values as a failed check shows them.
inline void PrintTo(Ticks t, std::ostream *os) { *os << t.count() << " ticks"; }
template <class Clock>
void PrintTo(Time<Clock> t, std::ostream *os)
{
    *os << "tick " << t.tick();
}

}  // namespace board

namespace board_fixture {

using board::Board;
using contract::HZ;  // the value the board is meant to have, apart from its header
using board::KernelConsole;

using board::BoardTime;
using board::KernelTime;
using board::RealTime;
using board::Ticks;

// Counts the lines of console output and checks that nothing but text, line
// ends and the bell reaches the terminal.
inline size_t lines_in(const std::string &out)
{
    size_t n = 0, start = 0;
    for (size_t at; (at = out.find("\r\n", start)) != std::string::npos; start = at + 2)
        n += at > start;
    return n;
}

inline bool only_text(const std::string &out)
{
    for (unsigned char c : out)
        if ((c < 0x20 || c >= 0x7f) && c != '\r' && c != '\n' && c != '\a')
            return false;
    return true;
}

struct BoardTest : ::testing::Test {
    static inline std::string module_dir = sim::Kernel::default_module_dir();
    RealTime real{1000};   // the host's tick count: any origin
    std::string out;       // what the console terminal received
    board::Session session{options()};
    Board &b = session.board();
    KernelConsole &console = session.console();

    board::SessionOptions options()
    {
        board::SessionOptions o;
        o.board.modules.dir = module_dir;
        o.board.real_ticks = [this] { return real; };
        o.board.console = [this](std::string_view bytes) { out += bytes; };
        return o;
    }

    std::string take()
    {
        std::string s;
        s.swap(out);
        return s;
    }
    // One line from the line editor, as the shell writes it; the console
    // output it caused.
    std::string command(const std::string &line)
    {
        take();
        EXPECT_EQ(console.request(line + "\n"), "kcmd>") << line;
        return take();
    }
    // The real clock moves on, and the board's loop catches up.
    void pass(uint64_t ticks)
    {
        real = real + Ticks(ticks);
        b.catch_up();
    }
    bool has(const std::string &text) const { return out.find(text) != std::string::npos; }
};

}  // namespace board_fixture
