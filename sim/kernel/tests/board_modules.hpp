// The board's kernel modules and the global symbols each defines, as the
// build's list of the modules (cmake/KernelModules.cmake) has them, handed to
// the tests as KERNEL_MODULE_GLOBALS: "module:global,global module:...".
#pragma once

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef KERNEL_MODULE_GLOBALS
#error "KERNEL_MODULE_GLOBALS: the board's modules and their global symbols"
#endif

namespace board_modules {

// Each module's global symbols, sorted.
inline std::map<std::string, std::vector<std::string>> globals()
{
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream modules(KERNEL_MODULE_GLOBALS);
    for (std::string entry; modules >> entry;) {
        const size_t colon = entry.find(':');
        std::vector<std::string> &names = out[entry.substr(0, colon)];
        std::istringstream list(entry.substr(colon + 1));
        for (std::string name; std::getline(list, name, ',');)
            names.push_back(name);
        std::sort(names.begin(), names.end());
    }
    return out;
}

}  // namespace board_modules
