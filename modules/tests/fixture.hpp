// A simulated kernel with a user-space caller, for driving the modules.
#pragma once

#include "contract_values.hpp"
#include "kernel_fixture.hpp"
#include "kernel/kernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace board_test {

using sim::Kernel;
using sim::TraceEvent;
using Kind = sim::TraceEvent::Kind;

// The board's contract as the tests hold it, apart from the modules' header.
using contract::BRDIO_IOC_PRIVATE;
using contract::GET_RESTORE;
using contract::REBOOT;
using contract::TICKS_PER_POLL;
using contract::WATCHDOG_MAJOR;

// The caller's memory: one page of data, one read-only page, a gap.
constexpr uint32_t DATA_PAGE = 0x00410000u;
constexpr uint32_t READONLY_PAGE = 0x00420000u;
constexpr uint32_t UNMAPPED = 0x00430000u;
constexpr uint32_t KERNEL_ADDRESS = 0x80001000u;
constexpr uint32_t READONLY_WORD = 0xa5a5a5a5u;

using kernel_fixture::flavour;
using kernel_fixture::test_module;

// The flavour of module objects SIM_MODULE_FLAVOUR names, where any
// self-check failure fails the test that caused it.
struct Fixture : kernel_fixture::FaultRecording {
    explicit Fixture(uint32_t start_jiffies = 0) : FaultRecording(flavour(), start_jiffies)
    {
        k.on_fault([this](const std::string &what) {
            faults.push_back(what);
            ADD_FAILURE() << "kernel self-check: " << what;
        });
        k.set_loops_per_jiffy(1000000);
    }

    sim::Task &user(sim::Task &t)
    {
        t.memory.map(DATA_PAGE, sim::AddressSpace::PAGE);
        t.memory.map(READONLY_PAGE, sim::AddressSpace::PAGE);
        t.memory.write32(READONLY_PAGE, READONLY_WORD);
        t.memory.protect(READONLY_PAGE, sim::AddressSpace::PAGE, false);
        return t;
    }

    size_t count(const std::string &line) const { return k.count_in_log(line); }

    std::vector<TraceEvent> accesses_of(uint32_t address) const
    {
        std::vector<TraceEvent> out;
        for (auto &e : k.trace())
            if ((e.kind == Kind::Read || e.kind == Kind::Write) && e.address == address)
                out.push_back(e);
        return out;
    }

    size_t writes_of(uint32_t address) const
    {
        auto a = accesses_of(address);
        return size_t(std::count_if(a.begin(), a.end(), [](auto &e) { return e.kind == Kind::Write; }));
    }
};

inline TraceEvent rd(uint32_t address, uint32_t value) { return {Kind::Read, address, value}; }
inline TraceEvent wr(uint32_t address, uint32_t value) { return {Kind::Write, address, value}; }
inline TraceEvent wait(uint32_t rounds) { return {Kind::Wait, 0, rounds}; }
inline TraceEvent irq_save(uint32_t was) { return {Kind::IrqSave, 0, was}; }
inline TraceEvent irq_restore(uint32_t to) { return {Kind::IrqRestore, 0, to}; }

}  // namespace board_test

namespace sim {
inline void PrintTo(const TraceEvent &e, std::ostream *os) { *os << to_string(e); }
}  // namespace sim
