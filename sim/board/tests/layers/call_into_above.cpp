// A board-layer source that calls the launcher's code, declared here so the
// compile passes: its link alone must fail.
#include <string>

namespace board {
std::string scratch_folder();
}

std::string scratch_of_the_launcher() { return board::scratch_folder(); }
