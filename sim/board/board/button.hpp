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
    void hold(Ticks ticks);
    bool pressed() const { return pressed_; }
    // The kernel tick of the release a hold asked for.
    std::optional<KernelTime> release_due() const { return release_due_; }

    std::optional<KernelTime> next_event() const override { return release_due_; }
    void fire(KernelTime) override { release(); }
    // The power-on state of the GPIO block: all inputs high.
    void reset() override
    {
        pressed_ = false;
        release_due_.reset();
    }

private:
    Board &board_;
    bool pressed_ = false;
    std::optional<KernelTime> release_due_;
};

}  // namespace board
