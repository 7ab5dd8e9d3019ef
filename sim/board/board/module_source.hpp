// Where a board's modules come from: one record, handed from the command line
// to the board as it is.
#pragma once

#include "kernel/kernel.hpp"

#include <string>

namespace board {

struct ModuleSource {
    // The modules as objects of this machine, or as the board's MIPS objects
    // run on an emulated MIPS CPU.
    sim::ModuleFlavour flavour = sim::ModuleFlavour::Host;
    std::string dir;  // empty: the flavour's own

    std::string folder() const { return dir.empty() ? sim::Kernel::default_module_dir(flavour) : dir; }
};

}  // namespace board
