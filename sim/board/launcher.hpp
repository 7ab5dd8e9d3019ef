// The launcher's parts: what the command line asked for, and the scripted
// run it may ask for instead of the console session.
#pragma once

#include "kernel/kernel.hpp"

#include <string>
#include <vector>

namespace board {

struct Settings {
    std::string script;  // a file, "-" for standard input; empty: the console
    bool manual_clock = false;
    bool show_boot = false;
    std::string module_dir;
    sim::ModuleFlavour flavour = sim::ModuleFlavour::Host;
    std::vector<std::string> words;  // for the console, as one command
};

// Runs the script the settings name in this process; the exit status.
int run_script_file(const Settings &s);

}  // namespace board
