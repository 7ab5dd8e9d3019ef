// The modules the board's start-up script loads, in its order: the keeper
// comes after the watchdog, and the zone LED is lit last.
#pragma once

namespace board {

// Loaded first; the watchdog keeper starts after them.
inline constexpr const char *boot_modules[] = {"brdio", "tickguard", "wlandrv"};
// Loaded once the keeper runs.
inline constexpr const char *last_module = "zonelit";

}  // namespace board
