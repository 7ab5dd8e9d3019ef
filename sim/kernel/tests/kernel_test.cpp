// The simulated kernel itself: clock and timers, loader, self-checks, caller
// memory, reset.
#include "kernel/elf.hpp"
#include "kernel/kernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

using sim::Kernel;

// The flavour of module objects under test, as SIM_MODULE_FLAVOUR names it.
sim::ModuleFlavour flavour() { return Kernel::flavour_from_environment(); }

std::string test_module(const std::string &name)
{
    return flavour() == sim::ModuleFlavour::Mips ? std::string(SIM_MIPS_TEST_MODULE_DIR) + "/" + name + ".o"
                                                 : std::string(SIM_TEST_MODULE_DIR) + "/" + name + ".so";
}

// A kernel whose self-check failures are recorded instead of aborting.
struct Checked : ::testing::Test {
    Kernel k{flavour()};
    std::vector<std::string> faults;
    Checked()
    {
        k.on_fault([this](const std::string &what) { faults.push_back(what); });
    }
};

// ---- clock and timers ----

struct Clock : ::testing::TestWithParam<uint32_t> {
    Kernel k{flavour(), GetParam()};
    uint32_t start = GetParam();
    std::string fired(char name, uint32_t ahead) const
    {
        return std::string(1, name) + " " + std::to_string(uint32_t(start + ahead)) + "\n";
    }
};

TEST_P(Clock, TimersFireInExpiryOrderAtTheirTick)
{
    ASSERT_EQ(k.insmod(test_module("timers")), 0);
    EXPECT_EQ(k.pending_timers(), 4u);
    ASSERT_EQ(k.next_timer(), 10u);

    k.advance(9);
    EXPECT_TRUE(k.log().empty());
    k.advance(1);
    // Equal expiries fire in the order they were added.
    EXPECT_EQ(k.log(), (std::vector<std::string>{fired('B', 10), fired('D', 10)}));
    EXPECT_EQ(k.next_timer(), 20u);
    k.advance_to(100);
    EXPECT_EQ(k.log(),
              (std::vector<std::string>{fired('B', 10), fired('D', 10), fired('C', 20), fired('A', 30)}));
    EXPECT_EQ(k.jiffies(), uint32_t(start + 100));
    EXPECT_FALSE(k.next_timer());
}

TEST_P(Clock, ExpiryAlreadyReachedFiresAtTheNextTick)
{
    ASSERT_EQ(k.insmod(test_module("timers")), 0);
    k.advance(40);
    k.clear_trace();
    ASSERT_TRUE(k.call("timers", "timers_arm_late"));
    EXPECT_EQ(k.next_timer(), 41u);
    k.advance(1);
    EXPECT_EQ(k.log().back(), fired('L', 41));
}

TEST_P(Clock, AdvancingCostsPerEventNotPerTick)
{
    ASSERT_EQ(k.insmod(test_module("timers")), 0);
    // Far more ticks than could ever be stepped one by one.
    uint64_t far = (uint64_t(1) << 44) + 7;
    k.advance(far);
    EXPECT_EQ(k.log().size(), 4u);
    EXPECT_EQ(k.now(), far);
    EXPECT_EQ(k.jiffies(), uint32_t(start + far));
}

INSTANTIATE_TEST_SUITE_P(Start, Clock, ::testing::Values(0u, 0xfffffff0u, 0x7ffffff0u));

// ---- loader ----

TEST_F(Checked, UnresolvedSymbolRefusesTheLoad)
{
    std::string why;
    EXPECT_EQ(k.insmod(test_module("needsym"), &why), -ENOEXEC);
    EXPECT_NE(why.find("unresolved symbol no_such_service"), std::string::npos) << why;
    EXPECT_TRUE(k.modules().empty());
    EXPECT_TRUE(faults.empty());
}

TEST_F(Checked, ModuleNamesAreLoadedOnce)
{
    ASSERT_EQ(k.insmod(test_module("timers")), 0);
    EXPECT_EQ(k.insmod(test_module("timers")), -EEXIST);
    EXPECT_EQ(k.insmod("no-such-module"), -ENOENT);
    EXPECT_EQ(k.rmmod("no-such-module"), -ENOENT);
    EXPECT_EQ(k.modules(), std::vector<std::string>{"timers"});
}

TEST_F(Checked, ProviderCannotBeUnloadedUnderItsUser)
{
    std::string why;
    EXPECT_EQ(k.insmod("wlandrv", &why), -ENOEXEC);
    EXPECT_NE(why.find("unresolved symbol brdio_wlan_"), std::string::npos) << why;

    ASSERT_EQ(k.insmod("brdio"), 0);
    ASSERT_EQ(k.insmod("wlandrv"), 0);
    EXPECT_EQ(k.rmmod("brdio", &why), -EBUSY);
    EXPECT_NE(why.find("used by wlandrv"), std::string::npos) << why;
    EXPECT_TRUE(k.loaded("brdio"));
    EXPECT_EQ(k.rmmod("wlandrv"), 0);
    EXPECT_EQ(k.rmmod("brdio"), 0);
    EXPECT_TRUE(faults.empty());
}

// ---- self-checks ----

TEST_F(Checked, TimerAddedWhilePending)
{
    ASSERT_EQ(k.insmod(test_module("badtimer")), 0);
    EXPECT_EQ(faults, std::vector<std::string>{"timer added while already pending"});
    EXPECT_EQ(k.pending_timers(), 1u);
}

TEST_F(Checked, UnloadThatLeavesTimerAndDeviceBehind)
{
    ASSERT_EQ(k.insmod(test_module("leaktimer")), 0);
    ASSERT_EQ(k.rmmod("leaktimer"), 0);
    EXPECT_EQ(faults,
              (std::vector<std::string>{"timer left armed by unload of leaktimer",
                                        "character major 200 left registered by unload of leaktimer"}));
    faults.clear();

    // The timer's module is gone: its callback must not run.
    k.advance(20);
    EXPECT_EQ(faults, std::vector<std::string>{"timer callback of a module that is not loaded"});
    EXPECT_TRUE(k.log().empty());
    faults.clear();
    EXPECT_EQ(k.open(k.init_task(), 200, 0), -ENODEV);
    EXPECT_EQ(faults, std::vector<std::string>{"file operations of a module that is not loaded"});
}

TEST_F(Checked, FailedLoadThatLeavesDeviceBehind)
{
    EXPECT_EQ(k.insmod(test_module("failleak")), -1);
    EXPECT_EQ(faults,
              std::vector<std::string>{"character major 201 left registered by failed load of failleak"});
    EXPECT_FALSE(k.loaded("failleak"));
}

TEST_F(Checked, TimeGoingBackwards)
{
    k.advance(50);
    k.advance_to(49);
    EXPECT_EQ(faults, std::vector<std::string>{"time going backwards: tick 49 after 50"});
    EXPECT_EQ(k.now(), 50u);
}

TEST(SelfCheckDeathTest, FailureAbortsWithoutAHandler)
{
    EXPECT_DEATH(
        {
            Kernel k{flavour()};
            k.advance(2);
            k.advance_to(1);
        },
        "self-check failed: time going backwards");
}

// ---- log ----

TEST_F(Checked, LogKeepsCompleteLinesInOrderAndReportsEach)
{
    std::vector<std::string> seen;
    k.on_log([&](const std::string &line) { seen.push_back(line); });
    ASSERT_EQ(k.insmod(test_module("timers")), 0);
    k.advance(30);
    EXPECT_EQ(seen, k.log());
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_TRUE(k.unfinished_line().empty());
}

// ---- reset ----

TEST_F(Checked, ResetDropsModulesWithoutTheirCleanup)
{
    std::vector<std::string> seen;
    k.on_log([&](const std::string &line) { seen.push_back(line); });
    ASSERT_EQ(k.insmod("brdio"), 0);
    ASSERT_EQ(k.insmod(test_module("timers")), 0);
    int fd = k.open(k.init_task(), "brdio");
    ASSERT_GE(fd, 0);
    k.advance(12);
    k.gpio().poke(sim::GPIO_DATA, 0x1234);

    k.reset(0xffffff00u);
    EXPECT_TRUE(k.modules().empty());
    EXPECT_EQ(k.pending_timers(), 0u);
    EXPECT_FALSE(k.chrdev_major("brdio"));
    EXPECT_TRUE(k.devfs_nodes().empty());
    EXPECT_TRUE(k.log().empty());
    EXPECT_TRUE(k.trace().empty());
    EXPECT_EQ(k.close(fd), -EBADF);
    EXPECT_EQ(k.now(), 0u);
    EXPECT_EQ(k.jiffies(), 0xffffff00u);
    EXPECT_EQ(k.gpio().peek(sim::GPIO_DIR), 0u);
    EXPECT_EQ(k.gpio().peek(sim::GPIO_CLAIM), 0xffffffffu);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "cleanup\n"), 0);

    // And boots again.
    ASSERT_EQ(k.insmod("brdio"), 0);
    EXPECT_EQ(k.next_timer(), 5u);
    EXPECT_TRUE(faults.empty());
}

// ---- caller memory ----

TEST(AddressSpace, PagesAndByteOrder)
{
    sim::AddressSpace m;
    m.map(0x1000, 0x2000);
    ASSERT_TRUE(m.write32(0x1ffe, 0x11223344));  // across two pages
    uint8_t b[4];
    ASSERT_TRUE(m.read(0x1ffe, b, 4));
    EXPECT_EQ(b[0], 0x11);
    EXPECT_EQ(b[3], 0x44);

    m.unmap(0x2000, 1);
    uint32_t v = 0;
    EXPECT_FALSE(m.read32(0x1ffe, v));
    EXPECT_TRUE(m.read32(0x1ffc, v));
    EXPECT_FALSE(m.read32(0xffe, v));
    EXPECT_FALSE(m.read32(0xfffffffe, v));

    m.protect(0x1000, 1, false);
    EXPECT_FALSE(m.write32(0x1000, 7));
    EXPECT_TRUE(m.read32(0x1000, v));
    EXPECT_EQ(v, 0u);
}

// ---- module objects ----

TEST(ModuleObjects, OnlyKernelVisibleNamesAreGlobal)
{
    struct Expect {
        const char *module;
        std::vector<std::string> globals;
    } table[] = {
        {"brdio", {"brdio_wlan_flash", "brdio_wlan_ready", "cleanup_module", "init_module"}},
        {"tickguard", {"WatchDogCheck", "WatchDogCount", "WatchDogTimer", "cleanup_module", "init_module"}},
        {"zonedark", {"cleanup_module", "init_module"}},
        {"zonelit", {"cleanup_module", "init_module"}},
    };
    for (const Expect &e : table) {
        sim::ElfInfo info;
        std::string error;
        ASSERT_TRUE(sim::read_elf(Kernel::default_module_dir() + "/" + e.module + ".so", info, error))
            << error;
        std::vector<std::string> globals;
        // Names with a leading underscore belong to the host's toolchain and
        // to the module record the host links in.
        for (auto &name : info.defined)
            if (name[0] != '_')
                globals.push_back(name);
        std::sort(globals.begin(), globals.end());
        EXPECT_EQ(globals, e.globals) << e.module;
    }
}

}  // namespace
