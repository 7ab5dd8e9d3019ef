// A timing diagram of the board's trace, as a browser shows it: a row a
// wire (the button, the LEDs, the restarts), each saying what high means on
// it and each restart named by the boot it begins, drawn from the trace's
// value-change dump, under a time axis in seconds of board time.
#pragma once

#include <string>

namespace board {

// The diagram of `vcd` (a dump as the board's trace writes it), titled
// `title`. Each wire is a polyline whose x is the tick, so the diagram shows
// exactly the dump's transitions.
std::string svg_from_vcd(const std::string &vcd, const std::string &title);

}  // namespace board
