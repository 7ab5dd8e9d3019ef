// What acts on the board from outside its kernel: the reset button, the
// watchdog keeper, the wireless driver stand-in and the program that sends
// brdio requests. Each owns its state and its timed events; the board's clock
// asks every party for its next event, both to run to it and to know when to
// wake up, so an event cannot be run by one and missed by the other.
#pragma once

#include "clock.hpp"

#include <optional>

namespace board {

class Party {
public:
    virtual ~Party() = default;
    // The kernel tick of the party's next timed event, or nothing.
    virtual std::optional<KernelTime> next_event() const = 0;
    // Does what is due at `now`, the tick of its next event.
    virtual void fire(KernelTime now) = 0;
    // The board restarts: a reset runs no code, so the party is back as at
    // power-on, with nothing pending.
    virtual void reset() = 0;
};

}  // namespace board
