// The watchdog keeper of the board's user space: holds /dev/watchdog open and
// sends a request every KEEPER_PERIOD ticks; and the one-off requests to
// /dev/watchdog from a process of their own.
#pragma once

#include "kernel/kernel.hpp"
#include "party.hpp"

namespace board {

// The keeper's period: well inside the watchdog's 15 seconds.
constexpr Ticks KEEPER_PERIOD{5 * ::HZ};

// What the watchdog keeper sends: a request of type 'W', number 5, direction
// read, size 4. The watchdog acts on any request, whatever its number.
constexpr uint32_t WATCHDOG_KEEPALIVE = IOC(IOC_READ, 'W', 5, 4);

class Board;

class Keeper final : public Party {
public:
    explicit Keeper(Board &board) : board_(board) {}

    // Starts the keeper, whose first request goes at once. 0 or a negative errno.
    int on();
    void off();
    bool running() const { return fd_ >= 0; }
    // The kernel tick of its next request.
    std::optional<KernelTime> due() const { return due_; }
    // One request to /dev/watchdog from a process of its own. 0 or a negative errno.
    int ping();
    // The kernel tick of the last request to /dev/watchdog, the keeper's or not.
    std::optional<KernelTime> last_request() const { return last_request_; }

    std::optional<KernelTime> next_event() const override { return due_; }
    void fire(KernelTime) override { send(); }
    // The keeper's process goes with the restart.
    void reset() override
    {
        fd_ = -1;
        due_.reset();
        last_request_.reset();
    }

private:
    void send();

    Board &board_;
    int fd_ = -1;
    std::optional<KernelTime> due_;
    std::optional<KernelTime> last_request_;
};

}  // namespace board
