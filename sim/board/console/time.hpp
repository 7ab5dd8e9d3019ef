// Times as the operator writes them on the console and in scripts.
#pragma once

#include "board/board.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace board {

// Longest time the button is held.
inline constexpr Ticks MAX_TIME{3600 * HZ};
// Longest time the clock moves forward at once: as far as a time can be said.
inline constexpr Ticks MAX_ADVANCE{uint64_t(1) << 62};

// How a time is written, for help.
inline constexpr std::string_view TIME_HELP =
    "<time>: 500ms, 10s, 2.5s, 3m, 1h or 250t (ticks of 10 ms); a bare number is seconds";

// "10s", "500ms", "2.5s", "3m", "1h", "250t" (ticks); a bare number is
// seconds. Rounded up to whole ticks; at least 1 tick, at most `max`.
// Nothing (with the reason) for anything else.
std::optional<Ticks> parse_time(std::string_view text, Ticks max, std::string *why = nullptr);

}  // namespace board
