// The simulated kernel itself: clock and timers, loader, self-checks, caller
// memory, reset, the GPIO block.
#include "board_modules.hpp"
#include "contract_values.hpp"
#include "kernel_fixture.hpp"
#include "temp_dir.hpp"
#include "kernel/elf.hpp"
#include "kernel/endian.hpp"
#include "kernel/kernel.hpp"
#include "kernel/mips_object.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using kernel_fixture::FaultRecording;
using kernel_fixture::flavour;
using kernel_fixture::test_module;
using sim::Kernel;

// A kernel of the flavour under test whose self-check failures are recorded.
struct Checked : ::testing::Test, FaultRecording {};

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

// A module with an export table offers only what the table names: a global
// left out of it (here the one needsym calls) is not resolved for later
// modules.
TEST_F(Checked, GlobalLeftOutOfTheExportTableIsNotOffered)
{
    ASSERT_EQ(k.insmod(test_module("keeps")), 0);
    EXPECT_EQ(k.exports("keeps"), std::vector<std::string>{"keeps_offered"});
    std::string why;
    EXPECT_EQ(k.insmod(test_module("needsym"), &why), -ENOEXEC);
    EXPECT_NE(why.find("unresolved symbol no_such_service"), std::string::npos) << why;
    EXPECT_TRUE(k.users("keeps").empty());
    EXPECT_EQ(k.modules(), std::vector<std::string>{"keeps"});
    EXPECT_TRUE(faults.empty());
}

// Without an export table, a module offers later modules its globals but its
// entry points.
TEST_F(Checked, ModuleWithoutAnExportTableOffersItsGlobalsButItsEntryPoints)
{
    const auto modules = board_modules::globals();
    std::vector<std::string> globals;
    for (const std::string &name : modules.at("tickguard"))
        if (name != "init_module" && name != "cleanup_module")
            globals.push_back(name);
    ASSERT_FALSE(globals.empty());
    ASSERT_EQ(k.insmod("tickguard"), 0);
    std::vector<std::string> offered = k.offered("tickguard");
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, globals);
    ASSERT_EQ(k.insmod(test_module("keeps")), 0);
    EXPECT_EQ(k.offered("keeps"), std::vector<std::string>{"keeps_offered"});
}

// Where a module's object went, as a debugger or a coverage count places the
// object's own addresses: on the MIPS flavour its allocated sections lie
// behind the record in the module's page, apart from one another, and they
// follow the module when it is loaded again elsewhere. The host flavour's
// shared objects have no such list.
TEST_F(Checked, ModuleSectionsAreWhereTheLoaderPutThem)
{
    ASSERT_EQ(k.insmod("zonedark"), 0);
    ASSERT_EQ(k.insmod("zonelit"), 0);
    if (flavour() == sim::ModuleFlavour::Host) {
        EXPECT_TRUE(k.module_sections("zonelit").empty());
        return;
    }
    EXPECT_TRUE(k.module_object("zonelit").ends_with("/zonelit.o")) << k.module_object("zonelit");
    // Its copy with debug information, which the build puts beside it.
    std::string debug = sim::debug_object_path(k.module_object("zonelit"));
    EXPECT_TRUE(debug.ends_with("/debug/zonelit.o")) << debug;
    EXPECT_TRUE(std::ifstream(debug).good()) << debug;
    EXPECT_EQ(sim::debug_object_path("zonelit.o"), "debug/zonelit.o");
    auto placed = [&](const std::string &module) {
        std::map<std::string, std::pair<uint32_t, uint32_t>> out;
        for (const sim::Kernel::PlacedSection &s : k.module_sections(module))
            out[s.name] = {s.address, s.address + s.size};
        return out;
    };
    auto sections = placed("zonelit");
    ASSERT_TRUE(sections.count(".text"));
    uint32_t start = uint32_t(*k.module_start("zonelit"));
    EXPECT_EQ(start, 0xc0002000u);
    uint32_t previous_end = start + sim::MIPS_MODULE_RECORD_SIZE;
    std::vector<std::pair<uint32_t, uint32_t>> by_address;
    for (auto &[name, range] : sections)
        by_address.push_back(range);
    std::sort(by_address.begin(), by_address.end());
    for (auto [from, to] : by_address) {
        EXPECT_GE(from, previous_end);
        EXPECT_LE(to, start + PAGE_BYTES);
        previous_end = to;
    }
    // Loaded again into the first page, freed by zonedark: each section moves
    // by the distance its module did.
    ASSERT_EQ(k.rmmod("zonelit"), 0);
    ASSERT_EQ(k.rmmod("zonedark"), 0);
    EXPECT_TRUE(k.module_sections("zonelit").empty());
    ASSERT_EQ(k.insmod("zonelit"), 0);
    ASSERT_EQ(*k.module_start("zonelit"), 0xc0000000u);
    auto again = placed("zonelit");
    ASSERT_EQ(again.size(), sections.size());
    for (auto &[name, range] : sections)
        EXPECT_EQ(again[name].first, range.first - 0x2000u) << name;
}

// The module record through a module's life: during init the module counts
// as used once and as initializing; loaded, as running, with the count its
// init took (here one) kept; an open counts and marks it visited and used;
// unload marks it deleted and cleans it up as it still runs. A failed init's
// positive result is taken as busy. The name behind the record ends where the
// name does, also at lengths (4 and 8 letters) where nothing pads it; the
// export table's size is in entries. The kernel's list links each record to
// the module loaded before it (the kernel's own record, named "", at the
// end), and closes up when one goes. On the MIPS flavour the modules lie in
// load order from the start of module memory, each in its one page with an
// unmapped guard page after it, as the board kernel's vmalloc places them.
TEST_F(Checked, ModuleRecordThroughLoadOpenUnloadAndAFailedInit)
{
    ASSERT_EQ(k.insmod("zonelit"), 0);
    ASSERT_EQ(k.insmod("tickguard"), 0);
    ASSERT_EQ(k.insmod("zonedark"), 0);
    ASSERT_EQ(k.insmod(test_module("record")), 0);
    if (flavour() == sim::ModuleFlavour::Mips) {
        EXPECT_EQ(k.module_start("zonelit"), 0xc0000000u);
        EXPECT_EQ(k.module_start("tickguard"), 0xc0002000u);
        EXPECT_EQ(k.module_start("zonedark"), 0xc0004000u);
        EXPECT_EQ(k.module_start("record"), 0xc0006000u);
    }
    EXPECT_EQ(k.use_count("record"), 1);
    EXPECT_EQ(k.module_flags("record"), 0x01ul);
    std::optional<unsigned> major = k.chrdev_major("record");
    ASSERT_TRUE(major);
    int fd = k.open(k.init_task(), *major, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(k.use_count("record"), 2);
    EXPECT_EQ(k.close(fd), 0);
    EXPECT_EQ(k.rmmod("record"), -EBUSY);
    ASSERT_TRUE(k.call("record", "record_unhold"));
    ASSERT_EQ(k.rmmod("zonedark"), 0);
    ASSERT_EQ(k.rmmod("record"), 0);
    ASSERT_EQ(k.rmmod("tickguard"), 0);
    ASSERT_EQ(k.rmmod("zonelit"), 0);

    std::string why;
    EXPECT_EQ(k.insmod(test_module("busy"), &why), -EBUSY);
    EXPECT_EQ(why, "busy: init_module returned 1");
    EXPECT_FALSE(k.loaded("busy"));
    EXPECT_EQ(k.log(), (std::vector<std::string>{
                           "init: record count 1 flags 0x40 syms 1 next zonedark\n",
                           "open: record count 2 flags 0x19 syms 1 next zonedark\n",
                           "release: record count 1 flags 0x19 syms 1 next zonedark\n",
                           "cleanup: record count 0 flags 0x1b syms 1 next tickguard\n",
                           "init: busy count 1 flags 0x40 syms 1 next \n",
                       }));
}

// printk formats as the board's kernel does, on both flavours: each line is
// a format, then what it printed.
TEST_F(Checked, PrintkFormatsAsTheBoardsKernel)
{
    const char *rows[][2] = {
        {"%d %i %u", "-42 17 4294967295"},
        {"[%5d][%-5d][%05d][%+d][% d]", "[   42][42   ][00042][+42][ 42]"},
        {"[%+05d][%-+5d][% 4d]", "[-0003][+3   ][  -3]"},
        {"[%x][%X][%#x][%#X][%o][%#o]", "[ff][FF][0xff][0XFF][10][010]"},
        {"[%#x][%#o][%#5x]", "[0x0][00][  0x1]"},  // the alternate form of 0 too
        {"[%.3d][%05.3d][%-6.3d][%.0d]", "[007][00007][007   ][0]"},  // zeros for the width beside a precision
        {"[%hd][%hu][%ld][%lx][%lu]", "[4464][1][-5][deadbeef][4000000000]"},
        {"[%+u][% x]", "[5][5]"},
        {"[%c][%3c][%-3c]", "[a][  b][c  ]"},
        {"[%s][%.2s][%5s][%-5s]", "[abc][ab][  abc][abc  ]"},
        {"[%*d][%-*d][%.*d][%*d]", "[   7][7   ][007][7   ]"},
        {"[%p][%10p][%-10p]", "[00001234][    c0ffee][beef      ]"},
        {"[%.*s][%.*s]", "[][ab]"},                   // a negative precision is 0
        {"[%#5o][%#-5o][%#5x]", "[  010][010  ][  0x8]"},  // the prefix counts in the width
        {"[%s][%-8s]", "[<NULL>][<NULL>  ]"},
        {"[%%][%k][%5]", "[%][%k][%]"},
        {"%y %d", "%y 5"},  // an unknown conversion takes no value
    };
    ASSERT_EQ(k.insmod(test_module("formats")), 0);
    ASSERT_TRUE(k.call("formats", "formats_print"));
    std::vector<std::string> want;
    for (auto &row : rows)
        want.push_back(std::string(row[0]) + " => " + row[1] + "\n");
    EXPECT_EQ(k.log(), want);
}

// A service's arguments all arrive, the fifth on from the caller's stack:
// the node's minor and mode, and the operations it opens with.
TEST_F(Checked, ServiceGetsEveryArgument)
{
    ASSERT_EQ(k.insmod(test_module("kcalls")), 0);
    std::optional<unsigned> major = k.chrdev_major("kcalls");
    ASSERT_TRUE(major);
    ASSERT_TRUE(k.call("kcalls", "kcalls_node"));
    std::vector<sim::DevfsNode> nodes = k.devfs_nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].name, "kcalls");
    EXPECT_EQ(nodes[0].major, *major);
    EXPECT_EQ(nodes[0].minor, 5u);
    EXPECT_EQ(nodes[0].mode, 0x2124u);
    int fd = k.open(k.init_task(), "kcalls", sim::MAY_READ);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(k.log(), std::vector<std::string>{"kcalls: open\n"});
    EXPECT_EQ(k.close(fd), 0);
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// memset sets the bytes it is asked to, with the value asked for, and no more.
TEST_F(Checked, MemsetSetsTheBytesToTheValue)
{
    ASSERT_EQ(k.insmod(test_module("kcalls")), 0);
    ASSERT_TRUE(k.call("kcalls", "kcalls_fill"));
    EXPECT_EQ(k.module_word("kcalls", "kcalls_fill_words"), 0x5a5a5a5au);
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// An interrupt taken while a task's call runs under the kernel's limit (its
// timer runs under the user one) leaves that limit as it was: the range
// check after it still lets a kernel address through.
TEST_F(Checked, InterruptLeavesTheCallersAddressLimit)
{
    ASSERT_EQ(k.insmod("brdio"), 0);  // a timer that runs module code
    ASSERT_EQ(k.insmod(test_module("kcalls")), 0);
    ASSERT_TRUE(k.set_module_word("kcalls", "kcalls_limit_at", 0x80001000u));
    k.init_task().addr_limit = sim::KERNEL_DS;
    bool interrupted = false;
    k.interrupt_on_next_read(sim::GPIO_DATA, [&] {
        k.advance_to(*k.next_timer());
        interrupted = true;
    });
    ASSERT_TRUE(k.call("kcalls", "kcalls_limit"));
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(k.module_word("kcalls", "kcalls_limit_before"), 1u);
    EXPECT_EQ(k.module_word("kcalls", "kcalls_limit_after"), 1u);
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// Outside a task's call (a timer callback, the wireless driver's ready and
// blink calls, made from its own context) module code runs under the user
// limit, in the form the kernel writes it, not under the limit of the task
// that set things up; a task made once the limit is set runs its calls under
// that limit too.
TEST_F(Checked, OutsideATasksCallAndInANewTaskTheLimitIsTheUserOne)
{
    ASSERT_EQ(k.insmod(test_module("limits")), 0);
    ASSERT_EQ(k.insmod("wlandrv"), 0);  // its hooks are the ones limits offers
    std::optional<unsigned> major = k.chrdev_major("limits");
    ASSERT_TRUE(major);
    for (uint32_t user : {contract::USER_LIMIT_ALL_ONES, contract::USER_LIMIT_SIGN_BIT}) {
        k.set_user_limit(user);
        k.init_task().addr_limit = contract::KERNEL_LIMIT;
        ASSERT_TRUE(k.call("limits", "limits_arm"));
        k.advance(1);
        ASSERT_TRUE(k.wlan_ready());
        ASSERT_TRUE(k.wlan_blink());
        EXPECT_EQ(k.module_word("limits", "limits_in_timer"), user);
        EXPECT_EQ(k.module_word("limits", "limits_in_ready"), user);
        EXPECT_EQ(k.module_word("limits", "limits_in_blink"), user);
        int fd = k.open(k.new_task(1000, 1000, 0), *major, 0, sim::MAY_READ);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(k.module_word("limits", "limits_in_open"), user);
        EXPECT_EQ(k.close(fd), 0);
    }
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// The kernel's self-checks: each row breaks one rule through the test module
// misdeeds (or a kernel handler that calls back in while module code runs)
// and finds the one line that says so, and what became of the call. In the
// line a ? stands for a hex digit of an address the build decides.
struct SelfCheckCase {
    const char *name;
    std::function<void(Kernel &)> act;
    const char *fault;
};

bool line_matches(const std::string &line, const std::string &pattern)
{
    return line.size() == pattern.size() &&
           std::equal(line.begin(), line.end(), pattern.begin(), [](char l, char p) {
               return p == '?' ? std::isxdigit(static_cast<unsigned char>(l)) != 0 : l == p;
           });
}

void PrintTo(const SelfCheckCase &c, std::ostream *os) { *os << c.name; }

// Calls back into the kernel from its log handler, once, as module code
// prints.
void from_inside(Kernel &k, const char *function, std::function<void(Kernel &)> reenter)
{
    bool done = false;
    k.on_log([&](const std::string &) {
        if (!std::exchange(done, true))
            reenter(k);
    });
    EXPECT_TRUE(k.call("misdeeds", function));
    k.on_log(nullptr);
}

const SelfCheckCase self_check_cases[] = {
    {"UnknownRegister", [](Kernel &k) { EXPECT_TRUE(k.call("misdeeds", "misdeeds_unknown_register")); },
     "read of an unknown register"},
    {"CallerMemoryInTimerContext",
     [](Kernel &k) {
         EXPECT_TRUE(k.call("misdeeds", "misdeeds_caller_memory_in_timer"));
         k.advance(1);
     },
     "caller memory reached outside a call from a task"},
    {"DevfsUnregisterOfAnUnknownNode",
     [](Kernel &k) { EXPECT_TRUE(k.call("misdeeds", "misdeeds_unregister_unknown_node")); },
     "devfs_unregister of a node that does not exist"},
    {"NodeLeftBehindAtUnload",
     [](Kernel &k) {
         EXPECT_TRUE(k.call("misdeeds", "misdeeds_leave_node"));
         EXPECT_EQ(k.rmmod("misdeeds"), 0);
         EXPECT_FALSE(k.loaded("misdeeds"));
     },
     "devfs node misdeeds left registered by unload of misdeeds"},
    {"FileLeftOpenAtUnload",
     [](Kernel &k) {
         EXPECT_EQ(k.open(k.init_task(), *k.chrdev_major("misdeeds"), 0), 3);
         EXPECT_EQ(k.rmmod("misdeeds"), 0);  // its open does not count it as used
     },
     "file 3 still open at unload of misdeeds"},
    {"InsmodFromInsideAModule",
     [](Kernel &k) { from_inside(k, "misdeeds_print", [](Kernel &k) { EXPECT_EQ(k.insmod("zonelit"), -EINVAL); }); },
     "insmod from inside a module"},
    {"RmmodFromInsideAModule",
     [](Kernel &k) {
         from_inside(k, "misdeeds_print", [](Kernel &k) { EXPECT_EQ(k.rmmod("misdeeds"), -EINVAL); });
         EXPECT_TRUE(k.loaded("misdeeds"));
     },
     "rmmod from inside a module"},
    {"CallFromInsideAModule",
     [](Kernel &k) {
         from_inside(k, "misdeeds_print", [](Kernel &k) { EXPECT_FALSE(k.call("misdeeds", "misdeeds_print")); });
     },
     "call from inside a module"},
    {"OpenFromInsideAModule",
     [](Kernel &k) {
         from_inside(k, "misdeeds_print", [](Kernel &k) {
             EXPECT_EQ(k.open(k.init_task(), *k.chrdev_major("misdeeds"), 0), -EINVAL);
         });
     },
     "open from inside a module"},
    {"IoctlFromInsideAModule",
     [](Kernel &k) {
         int fd = k.open(k.init_task(), *k.chrdev_major("misdeeds"), 0);
         from_inside(k, "misdeeds_print", [fd](Kernel &k) { EXPECT_EQ(k.ioctl(fd, 0, 0), -EINVAL); });
         EXPECT_EQ(k.close(fd), 0);
     },
     "ioctl from inside a module"},
    {"CloseFromInsideAModule",
     [](Kernel &k) {
         int fd = k.open(k.init_task(), *k.chrdev_major("misdeeds"), 0);
         from_inside(k, "misdeeds_print", [fd](Kernel &k) { EXPECT_EQ(k.close(fd), -EINVAL); });
         EXPECT_EQ(k.close(fd), 0);
     },
     "close from inside a module"},
    {"ResetFromInsideAModule",
     [](Kernel &k) {
         from_inside(k, "misdeeds_print", [](Kernel &k) { k.reset(); });
         EXPECT_TRUE(k.loaded("misdeeds"));
     },
     "reset from inside a module"},
    {"ClockAdvancedFromTimerContext",
     [](Kernel &k) {
         EXPECT_TRUE(k.call("misdeeds", "misdeeds_print_in_timer"));
         bool done = false;
         k.on_log([&](const std::string &) {
             if (!std::exchange(done, true))
                 k.advance(1);
         });
         k.advance(1);
         k.on_log(nullptr);
     },
     "clock advanced from timer context"},
};

// What only the board's objects can do.
const SelfCheckCase mips_self_check_cases[] = {
    {"RegisterReadThatIsNotAWord",
     [](Kernel &k) { EXPECT_TRUE(k.call("misdeeds", "misdeeds_half_register")); },
     "register read that is not a whole word"},
    // misdeeds is the only module: its one page from 0xc0000000, its guard
    // page after it.
    {"FaultWithNoFixUp", [](Kernel &k) { EXPECT_TRUE(k.call("misdeeds", "misdeeds_guard_page")); },
     "misdeeds: module code at 0xc0000??? faulted reading 0xc0001000 and has no fix-up the kernel finds"},
    {"FetchFromTheGuardPage", [](Kernel &k) { EXPECT_TRUE(k.call("misdeeds", "misdeeds_guard_fetch")); },
     "module code at 0xc0001000 faulted fetching 0xc0001000 and has no fix-up the kernel finds"},
};

class SelfCheck : public Checked, public ::testing::WithParamInterface<SelfCheckCase> {};

TEST_P(SelfCheck, OneLineAndTheKernelGoesOn)
{
    const SelfCheckCase &c = GetParam();
    ASSERT_EQ(k.insmod(test_module("misdeeds")), 0);
    c.act(k);
    ASSERT_EQ(faults.size(), 1u) << ::testing::PrintToString(faults);
    EXPECT_TRUE(line_matches(faults[0], c.fault)) << faults[0];
    // The kernel goes on: a module loads and runs as ever.
    EXPECT_EQ(k.insmod("zonelit"), 0);
    EXPECT_TRUE(k.gpio().led_lit(sim::DMZ_LED_LINE));
}

INSTANTIATE_TEST_SUITE_P(Table, SelfCheck, ::testing::ValuesIn(self_check_cases),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(MipsTable, SelfCheck, ::testing::ValuesIn(mips_self_check_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the loader of the board's MIPS objects ----

// A kernel of the MIPS flavour whose self-check failures are recorded, for
// the tests of the MIPS loader and CPU alone.
struct MipsChecked : ::testing::Test, FaultRecording {
    MipsChecked() : FaultRecording(sim::ModuleFlavour::Mips) {}
    static std::string test_object(const std::string &name)
    {
        return test_module(name, sim::ModuleFlavour::Mips);
    }
    uint32_t word(const std::string &module, const std::string &symbol)
    {
        std::optional<uint32_t> w = k.module_word(module, symbol);
        EXPECT_TRUE(w) << module << " has no " << symbol;
        return w.value_or(0);
    }
};

// A MIPS object as bytes, with just enough of its section headers known to
// spoil it in one place.
struct MipsObjectBytes {
    std::vector<uint8_t> b;

    explicit MipsObjectBytes(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), {});
    }
    uint32_t get32(size_t at) const { return sim::load_be32(&b[at]); }
    void put32(size_t at, uint32_t v) { sim::store_be32(&b[at], v); }
    // Offset of the header of the section named so.
    size_t header(const std::string &name) const
    {
        uint32_t shoff = get32(32);
        unsigned shnum = b[48] << 8 | b[49], shstrndx = b[50] << 8 | b[51];
        uint32_t names = get32(shoff + shstrndx * 40 + 16);
        for (unsigned i = 0; i < shnum; ++i)
            if (name == reinterpret_cast<const char *>(&b[names + get32(shoff + i * 40)]))
                return shoff + i * 40;
        ADD_FAILURE() << "no section " << name;
        return 0;
    }
    // Writes `to` over the first `from` in the file (of the same length).
    void overwrite(const std::string &from, const std::string &to)
    {
        ASSERT_EQ(from.size(), to.size());
        auto at = std::search(b.begin(), b.end(), from.begin(), from.end());
        ASSERT_NE(at, b.end()) << from;
        std::copy(to.begin(), to.end(), at);
    }
    // Offset of the first relocation entry of a relocation section.
    size_t first_relocation(const std::string &section) const { return get32(header(section) + 16); }
    // As `name`.o in this run's own folder.
    std::string write(const std::string &name) const
    {
        std::string path = test_support::TempDir::of_run() + "/" + name + ".o";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), b.size());
        return path;
    }
};

struct LoaderCase {
    const char *name;
    const char *object;
    std::function<void(MipsObjectBytes &)> spoil;
    const char *refusal;  // what the one line says, after the object's name
};

void PrintTo(const LoaderCase &c, std::ostream *os) { *os << c.name; }

const LoaderCase loader_cases[] = {
    {"Truncated", "brdio", [](MipsObjectBytes &o) { o.b.resize(o.b.size() / 2); },
     "truncated: the section headers lie beyond the end of the file"},
    {"TruncatedInItsHeader", "brdio", [](MipsObjectBytes &o) { o.b.resize(40); },
     "truncated: shorter than its ELF header"},
    {"UnknownRelocation", "brdio",
     [](MipsObjectBytes &o) {
         size_t r = o.first_relocation(".rel.text");
         o.put32(r + 4, (o.get32(r + 4) & ~0xffu) | 37);
     },
     "unknown relocation type 37 in .rel.text"},
    {"RelocationOutsideItsSection", "brdio",
     [](MipsObjectBytes &o) { o.put32(o.first_relocation(".rel.text"), 0x00fffff0u); },
     "relocation at 0xfffff0 lies outside its section .text"},
    {"SymbolNobodyProvides", "needsym", [](MipsObjectBytes &) {}, "unresolved symbol no_such_service"},
    // Names from the object stay on the one line, escaped.
    {"SymbolNameWithALineEndAndABackslash", "needsym",
     [](MipsObjectBytes &o) { o.overwrite("no_such_service", "no\nsuch\\service"); },
     "unresolved symbol no\\x0asuch\\x5cservice"},
    {"SectionNameWithALineEndAndABackslash", "brdio",
     [](MipsObjectBytes &o) {
         o.put32(o.header(".comment") + 4, 7);
         o.overwrite(".comment", ".c\n\\ment");
     },
     "section .c\\x0a\\x5cment is of type 0x7, which the loader does not take"},
    {"OtherKernelVersion", "brdio",
     [](MipsObjectBytes &o) {
         size_t at = o.get32(o.header(".modinfo") + 16);
         std::string tag = contract::KERNEL_VERSION_TAG;
         ASSERT_EQ(std::memcmp(&o.b[at], tag.data(), tag.size()), 0);
         o.b[at + tag.size() - 5] = '7';
     },
     "kernel-module version mismatch: built for 2.4.27-uc0, this kernel is 2.4.26-uc0"},
    {"UnknownSectionType", "brdio", [](MipsObjectBytes &o) { o.put32(o.header(".comment") + 4, 7); },
     "section .comment is of type 0x7, which the loader does not take"},
    // A processor-specific type the board's loader does not know either (the
    // MIPS ABI flags, which the build strips).
    {"ProcessorSectionType", "brdio",
     [](MipsObjectBytes &o) { o.put32(o.header(".comment") + 4, 0x7000002au); },
     "section .comment is of type 0x7000002a, which the loader does not take"},
    {"SectionTooLarge", "brdio", [](MipsObjectBytes &o) { o.put32(o.header(".bss") + 20, 0xffffff00u); },
     "section .bss does not fit in module memory"},
    // The kernel finds fix-ups by halving a module's exception table.
    {"ExceptionTableOutOfOrder", "brdio",
     [](MipsObjectBytes &o) {
         size_t at = o.get32(o.header("__ex_table") + 16);
         ASSERT_GE(o.get32(o.header("__ex_table") + 20), 16u);
         std::swap_ranges(o.b.begin() + long(at), o.b.begin() + long(at + 8), o.b.begin() + long(at + 8));
     },
     "exception table out of order: entry 1 lies below entry 0"},
    // Each entry is compared with the one before it: the third below the
    // second, still above the first.
    {"ExceptionTableOutOfOrderFurtherOn", "peek",
     [](MipsObjectBytes &o) {
         size_t at = o.get32(o.header("__ex_table") + 16) + 8;
         ASSERT_GE(o.get32(o.header("__ex_table") + 20), 24u);
         std::swap_ranges(o.b.begin() + long(at), o.b.begin() + long(at + 8), o.b.begin() + long(at + 8));
     },
     "exception table out of order: entry 2 lies below entry 1"},
    {"ExceptionTableRagged", "brdio",
     [](MipsObjectBytes &o) { o.put32(o.header("__ex_table") + 20, o.get32(o.header("__ex_table") + 20) - 4); },
     "exception table not of whole 8-byte entries"},
    // Built without long calls: from module memory a 26-bit jump cannot
    // reach the kernel.
    {"ShortCallIntoTheKernel", "shortcall", [](MipsObjectBytes &) {},
     "26-bit jump in .text cannot reach printk at 0x80010000 (a short call?)"},
    {"TagsWithoutBytes", "brdio",
     [](MipsObjectBytes &o) {
         o.put32(o.header(".modinfo") + 4, 8);  // no bits, and a size far past the file's end
         o.put32(o.header(".modinfo") + 20, 0x01000000u);
     },
     "section .modinfo has no bytes in the file"},
};

struct MipsLoaderRefusal : ::testing::TestWithParam<LoaderCase>, FaultRecording {
    MipsLoaderRefusal() : FaultRecording(sim::ModuleFlavour::Mips) {}
};

// Each is refused with one line that names the object and what is wrong, and
// leaves nothing loaded, registered or armed.
TEST_P(MipsLoaderRefusal, OneLineNothingLoaded)
{
    const LoaderCase &c = GetParam();
    bool shipped = c.object == std::string("brdio");
    MipsObjectBytes o(std::string(shipped ? Kernel::default_module_dir(sim::ModuleFlavour::Mips)
                                          : SIM_MIPS_TEST_MODULE_DIR) +
                      "/" + c.object + ".o");
    ASSERT_GT(o.b.size(), 1000u);
    std::string intact = o.write(std::string("intact_") + c.name);
    c.spoil(o);
    std::string spoilt = o.write(std::string("spoilt_") + c.name);

    std::string why;
    EXPECT_EQ(k.insmod(spoilt, &why), -ENOEXEC);
    EXPECT_EQ(why, spoilt + ": " + c.refusal);
    EXPECT_EQ(why.find('\n'), std::string::npos);
    EXPECT_TRUE(k.modules().empty());
    EXPECT_FALSE(k.chrdev_major("brdio"));
    EXPECT_TRUE(k.devfs_nodes().empty());
    EXPECT_EQ(k.pending_timers(), 0u);
    EXPECT_TRUE(k.trace().empty());
    EXPECT_TRUE(k.log().empty());
    EXPECT_TRUE(faults.empty());

    // The object as built loads (but for the test objects, refused as built).
    if (shipped) {
        EXPECT_EQ(k.insmod(intact, &why), 0) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MipsLoaderRefusal, ::testing::ValuesIn(loader_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A high half pairs with its low half: when the low half is 0x8000 or more,
// which the instruction takes as negative, the high half carries one more.
// The module is the first, at the start of module memory: it copies a word
// from below 32 KiB into it to beyond.
TEST_F(MipsChecked, HighHalfCarriesWhenTheLowHalfIsNegative)
{
    std::string why;
    ASSERT_EQ(k.insmod(test_object("hilo"), &why), 0) << why;
    ASSERT_LT(word("hilo", "hilo_source_at") & 0xffffu, 0x8000u);
    ASSERT_GE(word("hilo", "hilo_copied_at") & 0xffffu, 0x8000u);
    ASSERT_TRUE(k.call("hilo", "hilo_copy"));
    EXPECT_EQ(word("hilo", "hilo_copied"), 0x2468ace0u);
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// Modules come and go in any order while others stay: the memory of one that
// went is taken again, also when the new module fits it exactly (its pages
// and the guard page after them), and the lowest gap by address is taken,
// whatever the order the modules around it were loaded in. Five copies of
// one object, so all are the same size.
struct MipsModuleMemory : MipsChecked {};

TEST_F(MipsModuleMemory, ReusedAfterUnload)
{
    MipsObjectBytes object(test_object("where"));
    std::string why;
    auto load = [&](const std::string &name) {
        EXPECT_EQ(k.insmod(object.write(name), &why), 0) << name << ": " << why;
        return word(name, "where");
    };
    uint32_t a = load("slot_a"), b = load("slot_b"), c = load("slot_c");
    ASSERT_TRUE(a < b && b - a == c - b) << std::hex << a << " " << b << " " << c;
    ASSERT_EQ(word("slot_a", "where_ends") + sim::AddressSpace::PAGE, b)
        << "a copy no longer fills its pages exactly";

    ASSERT_EQ(k.rmmod("slot_a"), 0);
    EXPECT_EQ(load("slot_d"), a);  // slot_a's gap, exactly the size
    // Loaded in the order b, c, d; in memory d, b, c. The gap b leaves is
    // the lowest; the room before c is not free.
    ASSERT_EQ(k.rmmod("slot_b"), 0);
    EXPECT_EQ(load("slot_e"), b);
    EXPECT_EQ(word("slot_d", "where"), a);
    EXPECT_EQ(word("slot_c", "where"), c);
    // A copy one page larger fits the pages of e's gap but not the guard page
    // after them: it goes past c.
    ASSERT_EQ(k.rmmod("slot_e"), 0);
    object.put32(object.header(".bss") + 20,
                 object.get32(object.header(".bss") + 20) + sim::AddressSpace::PAGE);
    EXPECT_EQ(load("slot_f"), c + (c - b));
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// Code loaded where other code ran is the code that runs: what the emulated
// CPU translated from a module goes with it. Two copies of one object take
// the same pages in turn, and the init of one fails.
TEST_F(MipsModuleMemory, CodeLoadedWhereOtherCodeRanRunsAsLoaded)
{
    MipsObjectBytes object(test_object("where"));
    std::string loads = object.write("where_loads");
    // init_module comes first in .text: jr ra, and its delay slot sets $v0
    // to -ENODEV (li v0, -19) in place of 0.
    const size_t init = object.get32(object.header(".text") + 16);
    ASSERT_EQ(object.get32(init + 4), 0x00001025u);  // move v0, zero
    object.put32(init + 4, 0x2402ffedu);
    std::string fails = object.write("where_fails");
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(k.insmod(loads), 0) << "round " << round;
        EXPECT_EQ(word("where_loads", "where"), 0xc0000000u);  // the start of module memory
        ASSERT_EQ(k.rmmod("where_loads"), 0);
        EXPECT_EQ(k.insmod(fails), -ENODEV) << "round " << round;
    }
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// Module memory is bounded: a module that does not fit in what is left is
// refused with one line, and the kernel goes on. Its guard page counts: at the
// end of module memory a module whose pages fit but whose guard page would
// lie past the end is refused too; one a page smaller, whose guard page is
// the last page, loads.
TEST_F(MipsModuleMemory, FullIsRefused)
{
    MipsObjectBytes object(test_object("hog"));
    std::string why, second = object.write("hog_two");
    ASSERT_EQ(k.insmod(test_object("hog"), &why), 0) << why;
    EXPECT_EQ(k.insmod(second, &why), -ENOEXEC);
    EXPECT_EQ(why, second + ": no room left in module memory");
    EXPECT_EQ(k.modules(), std::vector<std::string>{"hog"});

    // A copy of where, its pages grown to end one page before the end of
    // module memory (the .bss size is the word at 20 in its section header).
    MipsObjectBytes where(test_object("where"));
    ASSERT_EQ(k.insmod(where.write("probe"), &why), 0) << why;
    const uint32_t start = word("probe", "where"), ends = word("probe", "where_ends");
    ASSERT_EQ(k.rmmod("probe"), 0);
    constexpr uint64_t END = 0xc0000000u + (uint64_t(16) << 20);  // module memory: 16 MiB
    const size_t bss_size = where.header(".bss") + 20;
    where.put32(bss_size, where.get32(bss_size) + uint32_t(END - sim::AddressSpace::PAGE - ends));
    ASSERT_EQ(k.insmod(where.write("last_page_guard"), &why), 0) << why;
    EXPECT_EQ(word("last_page_guard", "where"), start);
    ASSERT_EQ(k.rmmod("last_page_guard"), 0);
    where.put32(bss_size, where.get32(bss_size) + sim::AddressSpace::PAGE);
    const std::string no_guard = where.write("no_room_for_guard");
    EXPECT_EQ(k.insmod(no_guard, &why), -ENOEXEC);
    EXPECT_EQ(why, no_guard + ": no room left in module memory");

    EXPECT_EQ(k.insmod("brdio"), 0);
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// Caller memory read by byte and half-word (lb, lh) is sign-extended: with
// the top bit set the register holds a negative number. A word (lw) is read
// whole.
TEST_F(MipsChecked, CallerBytesAndHalvesAreSignExtended)
{
    std::string why;
    ASSERT_EQ(k.insmod(test_object("peek"), &why), 0) << why;
    constexpr uint32_t AT = 0x00400000u;
    k.init_task().memory.map(AT, sim::AddressSpace::PAGE);
    ASSERT_TRUE(k.set_module_word("peek", "peek_at", AT + 8));
    struct {
        uint32_t caller_word;  // byte at +0, half-word at +2
        uint32_t byte, half;
    } rows[] = {
        {0x80008001u, 0xffffff80u, 0xffff8001u},
        {0xff00fffeu, 0xffffffffu, 0xfffffffeu},
        {0x7f007fffu, 0x7fu, 0x7fffu},
    };
    for (auto &r : rows) {
        ASSERT_TRUE(k.init_task().memory.write32(AT + 8, r.caller_word));
        ASSERT_TRUE(k.call("peek", "peek_read"));
        EXPECT_EQ(word("peek", "peek_error"), 0u);
        EXPECT_EQ(word("peek", "peek_byte"), r.byte) << std::hex << r.caller_word;
        EXPECT_EQ(word("peek", "peek_half"), r.half) << std::hex << r.caller_word;
        EXPECT_EQ(word("peek", "peek_word"), r.caller_word);
    }
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// Module code that never returns (here an init that loops forever) is
// abandoned at the entry's budget of emulated instructions, or as soon as a
// stop is asked for: a failed self-check naming the module and the address.
struct RunawayCase {
    const char *name;
    bool stop;
    const char *why;
};

struct MipsRunaway : ::testing::TestWithParam<RunawayCase>, FaultRecording {
    MipsRunaway() : FaultRecording(sim::ModuleFlavour::Mips) {}
};

TEST_P(MipsRunaway, InitThatNeverReturnsIsAbandoned)
{
    int asked = 0;
    if (GetParam().stop)
        k.on_stop_request([&] { return ++asked > 3; });
    std::string why;
    EXPECT_EQ(k.insmod(test_module("runaway", sim::ModuleFlavour::Mips), &why), -EFAULT);
    EXPECT_EQ(why, "runaway: init_module returned -14");
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].rfind("runaway: module code at 0xc0", 0), 0u) << faults[0];
    EXPECT_NE(faults[0].find(GetParam().why), std::string::npos) << faults[0];
    EXPECT_FALSE(k.loaded("runaway"));
    // The kernel goes on: the next load runs as ever.
    EXPECT_EQ(k.insmod("brdio"), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, MipsRunaway,
                         ::testing::Values(RunawayCase{"Budget", false,
                                                       "did not return within 100000000 emulated instructions"},
                                           RunawayCase{"StopRequest", true, "stopped on request"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A stop asked for (the operator's Ctrl-C, which a long advance takes between
// its steps) abandons only module code that runs on without returning: an
// entry that returns as it should, such as each of an hour's brdio polls, is
// never cut off half-way, however often the kernel asks.
TEST_F(MipsChecked, AStopLeavesAnEntryThatReturns)
{
    ASSERT_EQ(k.insmod("brdio"), 0);
    k.on_stop_request([] { return true; });
    k.advance(3600 * contract::HZ);
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_TRUE(k.loaded("brdio"));
    EXPECT_EQ(k.next_timer(), k.now() + 5);  // still polling
}

// brdio's load reads the task's address limit where its build says, and must
// find the user limit there (a load runs inside the loading process's call).
// Built for a limit one word further on, it reads the 0 beside the real one
// (with which its range check would pass any address) and refuses to load,
// leaving nothing behind. As built, it loads, and its range check lets a
// caller's own memory through and refuses a kernel address.
TEST_F(MipsChecked, AddressLimitAtAWrongOffsetRefusesTheLoadTheRightOneChecksTheRange)
{
    std::string why;
    EXPECT_EQ(k.insmod(test_object("brdio_offset"), &why), -1);
    EXPECT_EQ(why, "brdio_offset: init_module returned -1");
    char line[200];
    std::snprintf(line, sizeof line,
                  "# brdio: task address limit at offset 0x%x reads 0x00000000, not a user limit: build with "
                  "TASK_ADDR_LIMIT_OFFSET set to the board kernel's THREAD_CURDS\n",
                  TASK_ADDR_LIMIT + 4);
    EXPECT_EQ(k.log(), std::vector<std::string>{line});
    EXPECT_TRUE(k.modules().empty());
    EXPECT_FALSE(k.chrdev_major("brdio"));
    EXPECT_TRUE(k.devfs_nodes().empty());
    EXPECT_EQ(k.pending_timers(), 0u);
    EXPECT_TRUE(k.trace().empty());

    ASSERT_EQ(k.insmod("brdio", &why), 0) << why;
    const uint32_t SENTINEL = 0x5e5e5e5eu;
    for (uint32_t page : {0x00401000u, 0x80001000u}) {
        const uint32_t ARG = page, BLOCK = page + 0x10, VALUE = page + 0x20;
        sim::Task &caller = k.new_task(0, 0, sim::ALL_CAPS);
        caller.memory.map(page, sim::AddressSpace::PAGE);
        caller.memory.write32(ARG, BLOCK);
        caller.memory.write32(BLOCK + contract::REQUEST_SUBCOMMAND, contract::GET_RESTORE);
        caller.memory.write32(BLOCK + contract::REQUEST_VALUE_ADDR, VALUE);
        caller.memory.write32(VALUE, SENTINEL);
        int fd = k.open(caller, "brdio");
        ASSERT_GE(fd, 0);
        bool user = page < 0x80000000u;
        EXPECT_EQ(k.ioctl(fd, contract::BRDIO_IOC_PRIVATE, ARG), user ? 0 : -EFAULT) << std::hex << page;
        uint32_t value = 0;
        EXPECT_TRUE(caller.memory.read32(VALUE, value));
        EXPECT_EQ(value, user ? 0u : SENTINEL) << std::hex << page;
        k.close(fd);
    }
    EXPECT_TRUE(faults.empty()) << faults.front();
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

// A ring of 12 bytes holds two of the timers' five-byte lines: the third and
// the fourth each drop one line, and the count holds both drops.
TEST_F(Checked, LogRingCountsEveryDroppedLine)
{
    std::vector<std::string> seen;
    k.on_log([&](const std::string &line) { seen.push_back(line); });
    k.set_log_limit(12);
    ASSERT_EQ(k.insmod(test_module("timers")), 0);
    k.advance(30);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(k.log(), std::vector<std::string>(seen.end() - 2, seen.end()));
    EXPECT_EQ(k.log_dropped(), 2u);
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

// ---- the GPIO block ----

// An LED, as the board's lines and its console both take it from here: off
// until its line is taken and an output, then lit when driven low, as the
// board wires its LEDs. Another line's bits, and the level from outside on
// the line, do not change it.
TEST(Gpio, AnLedIsLitWhenItsLineIsTakenAnOutputAndDrivenLow)
{
    using Led = sim::Gpio::Led;
    constexpr uint32_t LED = sim::DMZ_LED_LINE, OTHER = sim::WLAN_LED_LINE;
    struct Case {
        const char *what;
        uint32_t claim, dir, data;  // a line's claim bit clear: taken
        bool pulled_low;            // the level from outside
        Led led;
    } cases[] = {
        {"as powered on", ~0u, 0, 0, false, Led::NotSetUp},
        {"taken, an output, driven low", ~LED, LED, ~LED, false, Led::Lit},
        {"taken, an output, driven high", ~LED, LED, LED, false, Led::Dark},
        {"driven high and pulled low from outside", ~LED, LED, LED, true, Led::Dark},
        {"an output driven low, not taken", ~0u, LED, 0, false, Led::NotSetUp},
        {"taken, low, an input", ~LED, 0, 0, false, Led::NotSetUp},
        {"taken, an input pulled low from outside", ~LED, 0, 0, true, Led::NotSetUp},
        {"another line taken as an output driven low", ~OTHER, OTHER, 0, false, Led::NotSetUp},
        {"taken, an output, another line driven low", ~LED, LED | OTHER, ~OTHER, false, Led::Dark},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim::Gpio g;
        g.poke(sim::GPIO_CLAIM, c.claim);
        g.poke(sim::GPIO_DIR, c.dir);
        g.poke(sim::GPIO_DATA, c.data);
        g.set_input_level(LED, !c.pulled_low);
        EXPECT_EQ(g.led(LED), c.led);
        EXPECT_EQ(g.led_lit(LED), c.led == Led::Lit);
    }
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
    const auto expected = board_modules::globals();
    ASSERT_FALSE(expected.empty());
    for (const auto &[module, want] : expected) {
        sim::ElfInfo info;
        std::string error;
        ASSERT_TRUE(sim::read_elf(Kernel::default_module_dir() + "/" + module + ".so", info, error)) << error;
        std::vector<std::string> globals;
        // Names with a leading underscore belong to the host's toolchain and
        // to the module record the host links in.
        for (auto &name : info.defined)
            if (name[0] != '_')
                globals.push_back(name);
        std::sort(globals.begin(), globals.end());
        EXPECT_EQ(globals, want) << module;
    }
}

}  // namespace
