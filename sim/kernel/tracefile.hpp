// A coverage count as lcov's tracefile: for every source line of the counted
// objects that has code, the times its code ran, and for every function the
// times it was entered, as the objects' own line tables and symbol tables
// place them.
//
// A line's count is, in each function that holds code of it, the count of its
// most-run instruction (a loop's line runs as often as its test does), among
// those where its statements begin when the line table marks any (an
// instruction the compiler scheduled ahead of a branch, into the code of the
// line before, runs as often as that line and would count so), summed over the
// functions and objects that hold code of it (a header's inline code, each
// copy counted). A function's count is that of its first instruction.
#pragma once

#include "coverage.hpp"

#include <string>
#include <vector>

namespace sim {

// The tracefile of `counts`, its files in order of their paths. The line
// tables come from each object's copy with debug information; an object
// without one adds a line to `notes` naming it and gives no records.
std::string lcov_tracefile(const Coverage::Counts &counts, std::vector<std::string> &notes);

}  // namespace sim
