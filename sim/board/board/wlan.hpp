// The wireless driver stand-in: the calls the wireless driver (`wlandrv`)
// makes into brdio, when the radio is ready and for a blink of the WLAN LED.
// It has no timed events of its own, the blink's timing being brdio's, and
// keeps no state: whether the radio is ready is brdio's word alone, which a
// reload of brdio forgets until the driver says so again.
#pragma once

#include "party.hpp"

namespace board {

class Board;

class Wlan final : public Party {
public:
    explicit Wlan(Board &board) : board_(board) {}

    // False when the driver is not loaded.
    bool ready();
    bool blink();

    std::optional<KernelTime> next_event() const override { return std::nullopt; }
    void fire(KernelTime) override {}
    void reset() override {}

private:
    Board &board_;
};

}  // namespace board
