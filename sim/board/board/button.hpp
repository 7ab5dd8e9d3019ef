// The reset button: pressed and let go by the operator, or held for a time
// and let go by the clock.
#pragma once

#include "party.hpp"

namespace board {

class Board;

class Button final : public Party {
public:
    explicit Button(Board &board) : board_(board) {}

    void press();
    void release();
    // Presses the button now and lets it go `ticks` later.
    void hold(uint64_t ticks);
    bool pressed() const { return pressed_; }
    // The kernel tick of the release a hold asked for.
    std::optional<uint64_t> release_due() const { return release_due_; }

    std::optional<uint64_t> next_event() const override { return release_due_; }
    void fire(uint64_t) override { release(); }
    // The power-on state of the GPIO block: all inputs high.
    void reset() override
    {
        pressed_ = false;
        release_due_.reset();
    }

private:
    Board &board_;
    bool pressed_ = false;
    std::optional<uint64_t> release_due_;  // kernel ticks
};

}  // namespace board
