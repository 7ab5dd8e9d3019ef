// The board's three clocks, and the ticks between two times, each a type of
// its own, so that a time of one clock given where another's is meant, or a
// time where a count of ticks is, does not build:
//
//   RealTime    the host's tick, HZ a second from a monotonic start
//               (launcher/server.cpp); it never goes back.
//   KernelTime  the simulated kernel's virtual clock: ticks since the last
//               boot, 0 again at each restart. The parties' events are on it.
//   BoardTime   ticks since power-on, across restarts: the console's stamps,
//               the lines' history and the trace.
//   Ticks       a count of ticks, of no clock: how long (a move of the clock,
//               a hold of the button, a period, a timeout).
//
// Times of one clock compare with each other; a time and Ticks make a time of
// the same clock; two times of one clock are Ticks apart. Nothing here turns
// a time of one clock into another's: only the board knows how they lie (board
// time = the boot's board time + the kernel time; kernel time = real time -
// the origin its moves and restarts leave), and says so in board/board.cpp.
// The bare number (tick(), count()) is for what is not a clock of the board:
// the simulated kernel's own interface, the host's timers, the printed text.
#pragma once

#include <compare>
#include <cstdint>

namespace board {

class Ticks {
public:
    constexpr Ticks() = default;
    constexpr explicit Ticks(uint64_t count) : count_(count) {}
    constexpr uint64_t count() const { return count_; }

    constexpr auto operator<=>(const Ticks &) const = default;
    constexpr Ticks operator+(Ticks t) const { return Ticks(count_ + t.count_); }
    constexpr Ticks operator-(Ticks t) const { return Ticks(count_ - t.count_); }
    constexpr Ticks operator*(uint64_t n) const { return Ticks(count_ * n); }
    // How many whole `t` fit.
    constexpr uint64_t operator/(Ticks t) const { return count_ / t.count_; }
    constexpr Ticks &operator+=(Ticks t) { return *this = *this + t; }

private:
    uint64_t count_ = 0;
};

// A time on the clock `Clock` names (a tag: RealClock, KernelClock, BoardClock).
template <class Clock>
class Time {
public:
    constexpr Time() = default;  // the clock's start
    constexpr explicit Time(uint64_t tick) : tick_(tick) {}
    constexpr uint64_t tick() const { return tick_; }
    // How long after the clock's start: power-on, the boot, the host's start.
    constexpr Ticks since_start() const { return Ticks(tick_); }

    constexpr auto operator<=>(const Time &) const = default;
    constexpr Time operator+(Ticks t) const { return Time(tick_ + t.count()); }
    constexpr Time operator-(Ticks t) const { return Time(tick_ - t.count()); }
    constexpr Ticks operator-(Time from) const { return Ticks(tick_ - from.tick_); }

private:
    uint64_t tick_ = 0;
};

struct RealClock;
struct KernelClock;
struct BoardClock;
using RealTime = Time<RealClock>;
using KernelTime = Time<KernelClock>;
using BoardTime = Time<BoardClock>;

}  // namespace board
