// The user-space program that sends private requests to /dev/brdio from the
// console's own process: restart now, read the restore-default request.
#pragma once

#include "party.hpp"

namespace board {

class Board;

class BrdioClient final : public Party {
public:
    explicit BrdioClient(Board &board) : board_(board) {}

    // A private request; `value` receives what a restore query stores.
    // 0 or a negative errno.
    int request(int subcommand, int32_t *value = nullptr);
    // A request is in the kernel now: a restart then is the request's.
    bool in_request() const { return in_request_; }

    std::optional<KernelTime> next_event() const override { return std::nullopt; }
    void fire(KernelTime) override {}
    void reset() override { in_request_ = false; }

private:
    Board &board_;
    bool in_request_ = false;
};

}  // namespace board
