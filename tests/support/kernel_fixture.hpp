// What the tests of the simulated kernel and of the modules share: the
// flavour of module objects under test, where the test modules are, and a
// kernel whose self-check failures are recorded rather than aborting.
#pragma once

#include "kernel/kernel.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kernel_fixture {

// The flavour of module objects under test, as SIM_MODULE_FLAVOUR names it.
inline sim::ModuleFlavour flavour() { return sim::Kernel::flavour_from_environment(); }

// A module built only for the tests, in a flavour (the one under test unless
// named).
inline std::string test_module(const std::string &name, sim::ModuleFlavour f = flavour())
{
    return f == sim::ModuleFlavour::Mips ? std::string(SIM_MIPS_TEST_MODULE_DIR) + "/" + name + ".o"
                                         : std::string(SIM_TEST_MODULE_DIR) + "/" + name + ".so";
}

struct FaultRecording {
    sim::Kernel k;
    std::vector<std::string> faults;

    explicit FaultRecording(sim::ModuleFlavour f = flavour(), uint32_t start_jiffies = 0) : k(f, start_jiffies)
    {
        k.on_fault([this](const std::string &what) { faults.push_back(what); });
    }
};

}  // namespace kernel_fixture
