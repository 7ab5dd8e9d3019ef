// brdio: load and unload, the request table, and the button and LED monitor,
// driven on the virtual clock.
#include "fixture.hpp"

#include <cstdio>
#include <tuple>

namespace board_test {
namespace {

// The ioctl argument word sits at DATA_PAGE itself, the eight-byte request block 0x100 above it
// and the result word 0x200 above it, so the three never overlap.
constexpr uint32_t REQUEST_BLOCK = DATA_PAGE + 0x100;
constexpr uint32_t VALUE = DATA_PAGE + 0x200;
// Written to the result word before every request. Since brdio answers a restore query with 0 or
// 1, finding this pattern afterwards means that nothing was stored.
constexpr uint32_t SENTINEL = 0xdeadbeefu;
const std::string LONG_PRESS_LINE = "#      << RESET TO DEFAULT >>\n";

// brdio with a caller that has the device open.
struct Brdio : Fixture {
    // Set by open_as(). request() and restore() go through this pointer, so a test must open the
    // device before it uses either of them.
    sim::Task *caller = nullptr;
    int fd = -1;

    explicit Brdio(uint32_t start = 0) : Fixture(start) {}

    // ASSERT_EQ needs a function that returns void, and on failure it leaves only this function:
    // the calling test still runs on, marked as failed.
    void load() { ASSERT_EQ(k.insmod("brdio"), 0); }

    // Keeps both the task and its descriptor, because the later helpers write the request into
    // this task's memory and send it through this descriptor. A second call replaces both.
    void open_as(sim::Task &t, unsigned access = sim::MAY_READ | sim::MAY_WRITE)
    {
        caller = &user(t);
        fd = k.open(t, "brdio", access);
        ASSERT_GE(fd, 0);
    }

    // The argument word points at the request block: subcommand, value_addr.
    uint32_t request(int subcommand, uint32_t value_addr)
    {
        caller->memory.write32(DATA_PAGE, REQUEST_BLOCK);
        caller->memory.write32(REQUEST_BLOCK, uint32_t(subcommand));
        caller->memory.write32(REQUEST_BLOCK + 4, value_addr);
        // Refreshed for each request, so a result left by an earlier one cannot pass for a new
        // answer.
        caller->memory.write32(VALUE, SENTINEL);
        return DATA_PAGE;
    }

    // The default target is the word that restore() reads back. Tests of a failing store pass
    // another address, and VALUE then keeps the sentinel.
    int send(int subcommand, uint32_t value_addr = VALUE)
    {
        return k.ioctl(fd, BRDIO_IOC_PRIVATE, request(subcommand, value_addr));
    }

    // The restore-default request as user space reads it.
    uint32_t restore()
    {
        // EXPECT and not ASSERT, since this function returns a value. If the request stored
        // nothing, the sentinel comes back, which equals neither 0 nor 1, so the caller's
        // comparison fails as well.
        EXPECT_EQ(send(GET_RESTORE), 0);
        uint32_t v = 0;
        caller->memory.read32(VALUE, v);
        return v;
    }

    bool wlan_lit() { return k.gpio().led_lit(sim::WLAN_LED_LINE); }
};

// GoogleTest builds a new object for each test, so every test starts with its own kernel, no
// module loaded and no device open.
struct BrdioTest : ::testing::Test, Brdio {};

// ---- load and unload ----

TEST_F(BrdioTest, LoadRegistersTheDeviceSetsUpTheLinesAndArmsTheMonitor)
{
    load();
    auto major = k.chrdev_major("brdio");
    ASSERT_TRUE(major);
    // The major is picked at load time from 1 to 254. The two tests of a failing load depend on
    // this range when they fill it.
    EXPECT_GT(*major, 0u);
    EXPECT_LT(*major, 255u);
    auto nodes = k.devfs_nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].name, "brdio");
    EXPECT_EQ(nodes[0].major, *major);
    EXPECT_EQ(nodes[0].minor, 0u);
    EXPECT_EQ(nodes[0].mode, contract::BRDIO_NODE_MODE);

    // Claim lines 16 and 18, wait, directions in one write, wait, then the LED
    // dark with interrupts masked around the change of GPIO_DATA.
    EXPECT_EQ(k.trace(),
              (std::vector<TraceEvent>{rd(sim::GPIO_CLAIM, 0xffffffffu), wr(sim::GPIO_CLAIM, 0xfffaffffu),
                                       wait(1000), rd(sim::GPIO_DIR, 0), wr(sim::GPIO_DIR, 0x00040000u),
                                       wait(1000), irq_save(1), rd(sim::GPIO_DATA, 0xfffbffffu),
                                       wr(sim::GPIO_DATA, 0xffffffffu), irq_restore(1)}));
    EXPECT_FALSE(wlan_lit());
    EXPECT_TRUE(k.gpio().is_output(sim::WLAN_LED_LINE));
    EXPECT_FALSE(k.gpio().is_output(sim::RESET_BUTTON_LINE));
    // The clock starts at 0 here, so the first poll is due one poll period, five ticks, after the
    // load.
    EXPECT_EQ(k.next_timer(), 5u);
    EXPECT_TRUE(k.log().empty());

    EXPECT_EQ(k.tags("brdio"), std::vector<std::string>{contract::KERNEL_VERSION_TAG});
    auto exports = k.exports("brdio");
    // Sorted so that the order of the records in the symbol table does not matter.
    std::sort(exports.begin(), exports.end());
    EXPECT_EQ(exports, (std::vector<std::string>{"brdio_wlan_flash", "brdio_wlan_ready"}));
}

TEST_F(BrdioTest, LoadFailsWhenNoMajorIsFree)
{
    // Takes each major from 1 to 254, which leaves the load nothing to register.
    for (unsigned m = 1; m < 255; ++m)
        ASSERT_EQ(k.reserve_chrdev(m, "other"), 0);
    EXPECT_EQ(k.insmod("brdio"), -1);
    EXPECT_EQ(k.log(), std::vector<std::string>{"# devfs_register_chrdev: fail\n"});
    EXPECT_FALSE(k.loaded("brdio"));
    EXPECT_TRUE(k.devfs_nodes().empty());
    EXPECT_EQ(k.pending_timers(), 0u);
    // No register was touched: the major is obtained before the first GPIO access, so a refused
    // load leaves the lines as they were.
    EXPECT_TRUE(k.trace().empty());
}

TEST_F(BrdioTest, LoadFailsWhenTheNodeCannotBeMadeAndReleasesItsMajor)
{
    // One major is left free, so the load can only have taken that one.
    constexpr unsigned FREE = 200;
    for (unsigned m = 1; m < 255; ++m)
        if (m != FREE) {
            ASSERT_EQ(k.reserve_chrdev(m, "other"), 0);
        }
    // A node of the same name under another major makes devfs_register fail after the major has
    // already been taken. The load must then undo that first step.
    ASSERT_TRUE(k.reserve_node("brdio", 10, 0, contract::BRDIO_NODE_MODE));
    EXPECT_EQ(k.insmod("brdio"), -1);
    EXPECT_EQ(k.log(), std::vector<std::string>{"# devfs_register: fail\n"});
    EXPECT_FALSE(k.loaded("brdio"));
    EXPECT_FALSE(k.chrdev_major("brdio"));
    // The one node left is the reserved one, not one made by brdio.
    EXPECT_EQ(k.devfs_nodes().size(), 1u);
    EXPECT_EQ(k.pending_timers(), 0u);
    EXPECT_TRUE(k.trace().empty());
    // The major it had is free for the next registration.
    EXPECT_EQ(k.reserve_chrdev(FREE, "next"), 0);
}

TEST_F(BrdioTest, UnloadIsRefusedWhileTheDeviceIsOpen)
{
    load();
    // Drops the accesses made by the load, so that the comparison below sees the open alone.
    k.clear_trace();
    open_as(k.init_task());
    // The count changes with interrupts masked.
    EXPECT_EQ(k.trace(), (std::vector<TraceEvent>{irq_save(1), irq_restore(1)}));
    EXPECT_EQ(k.use_count("brdio"), 1);
    // 0x19 is 0x01 + 0x08 + 0x10, in the order the flags are named here. The open adds the last
    // two through mod_inc_use_count().
    EXPECT_EQ(k.module_flags("brdio"), 0x19ul);  // running, visited, used once
    int second = k.open(k.init_task(), "brdio");
    ASSERT_GE(second, 0);
    EXPECT_EQ(k.use_count("brdio"), 2);

    // Refused at a count of two and, after one close, again at a count of one. Only the second
    // close brings the count to zero and lets the unload through.
    EXPECT_EQ(k.rmmod("brdio"), -EBUSY);
    EXPECT_TRUE(k.loaded("brdio"));
    EXPECT_EQ(k.close(second), 0);
    EXPECT_EQ(k.rmmod("brdio"), -EBUSY);
    EXPECT_EQ(k.close(fd), 0);
    EXPECT_EQ(k.use_count("brdio"), 0);
    EXPECT_TRUE(k.irqs_enabled());

    EXPECT_EQ(k.rmmod("brdio"), 0);
    EXPECT_FALSE(k.chrdev_major("brdio"));
    EXPECT_TRUE(k.devfs_nodes().empty());
    // A timer still armed after the unload would call a function of a module that is gone.
    EXPECT_EQ(k.pending_timers(), 0u);
}

TEST_F(BrdioTest, UnloadAfterTheMonitorStoppedThenReloadStartsAfresh)
{
    load();
    open_as(k.init_task());
    k.gpio().press_button();
    // The button is held for 181 polls, or 905 ticks, which is the shortest long press. The poll
    // after the release raises the restore request and does not arm the timer again, so the unload
    // below meets a timer that is no longer pending.
    k.advance(TICKS_PER_POLL * 181);
    k.gpio().release_button();
    k.advance(TICKS_PER_POLL);
    ASSERT_EQ(restore(), 1u);
    ASSERT_EQ(k.pending_timers(), 0u);

    EXPECT_EQ(k.close(fd), 0);
    EXPECT_EQ(k.rmmod("brdio"), 0);
    load();
    open_as(k.init_task());
    EXPECT_EQ(restore(), 0u);
    // Compared with now() because the clock has moved on since the first load.
    EXPECT_EQ(k.next_timer(), k.now() + TICKS_PER_POLL);
}

// The load reads the task's address limit and finds a user limit there, in
// either of its forms (all ones as 2.4.26 writes it, the sign bit alone as
// 2.4.28 does): brdio loads, a caller's own address passes the range check
// and one from 0x80000000 on is refused. Any other word (0, as a wrong offset
// reads beside the real limit, or a kernel pointer) refuses the load with one
// line naming the offset and the word, and leaves nothing behind, after a
// reset of the kernel as before it.
struct LimitCase {
    const char *name;
    uint32_t limit;
    bool loads;
};

// GoogleTest finds this function by the argument's type and prints the case by name instead of
// dumping its bytes.
void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

struct BrdioUnderALimit : ::testing::TestWithParam<LimitCase>, Brdio {};

TEST_P(BrdioUnderALimit, LoadsUnderAUserLimitAndRefusesAnyOtherWord)
{
    const LimitCase &c = GetParam();
    // Must come before insmod, because the load itself reads the limit and decides on it.
    k.set_user_limit(c.limit);
    if (!c.loads) {
        EXPECT_EQ(k.insmod("brdio"), -1);
        char line[200];
        // The line is built here because the offset comes from the build and the word from the
        // case: the KernelPointer case must show 0x80123456.
        std::snprintf(line, sizeof line,
                      "# brdio: task address limit at offset 0x%x reads 0x%08x, not a user limit: build with "
                      "TASK_ADDR_LIMIT_OFFSET set to the board kernel's THREAD_CURDS\n",
                      TASK_ADDR_LIMIT, c.limit);
        EXPECT_EQ(k.log(), std::vector<std::string>{line});
        EXPECT_FALSE(k.loaded("brdio"));
        EXPECT_FALSE(k.chrdev_major("brdio"));
        EXPECT_TRUE(k.devfs_nodes().empty());
        EXPECT_EQ(k.pending_timers(), 0u);
        EXPECT_TRUE(k.trace().empty());
        // The limit set stays over a power cycle: the load is refused again.
        k.reset();
        EXPECT_EQ(k.insmod("brdio"), -1);
        // A single line again, so the log was emptied by the reset and the second refusal reported
        // itself anew.
        EXPECT_EQ(k.log(), std::vector<std::string>{line});
        return;
    }
    load();
    open_as(k.init_task());
    EXPECT_EQ(restore(), 0u);
    constexpr uint32_t UPPER_HALF = 0x80000000u;
    // The page is mapped and holds a valid block address, so an access would succeed and -EFAULT
    // can come only from the range check. In access_ok(), 0x80000000 | 0x80000004 has the top bit
    // set, and either form of the user limit keeps that bit, so the result is negative and the
    // address is refused.
    caller->memory.map(UPPER_HALF, sim::AddressSpace::PAGE);
    caller->memory.write32(UPPER_HALF, REQUEST_BLOCK);
    EXPECT_EQ(k.ioctl(fd, BRDIO_IOC_PRIVATE, UPPER_HALF), -EFAULT);
    EXPECT_EQ(send(GET_RESTORE, UPPER_HALF), -EFAULT);
    uint32_t word = 0;
    caller->memory.read32(UPPER_HALF, word);
    // The word is unchanged, so the refused answer was not written there before the check.
    EXPECT_EQ(word, REQUEST_BLOCK);
    EXPECT_TRUE(k.log().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, BrdioUnderALimit,
                         ::testing::Values(LimitCase{"UserAllOnes", contract::USER_LIMIT_ALL_ONES, true},
                                           LimitCase{"UserSignBit", contract::USER_LIMIT_SIGN_BIT, true},
                                           LimitCase{"Kernel", contract::KERNEL_LIMIT, false},
                                           LimitCase{"KernelPointer", 0x80123456u, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- requests ----

enum class Arg { Request, KernelSpace, EndsInKernelSpace, Unmapped, BlockUnmapped };

struct RequestCase {
    const char *name;
    uint32_t cmd;
    // Chooses the address handed to ioctl, or damages the argument word. The two fields below are
    // what the request block holds in either case.
    Arg arg;
    int subcommand;
    uint32_t value_addr;
    int rc;
    // Null means that the log must stay empty, which tells a refusal by the range check from a
    // fault on the argument word: both return -14, but only the fault logs a line.
    const char *logged;
};

// The rows fix the order of the checks. A foreign type gives -25 even with a kernel address, so it
// is tested before the range. The range comes next, and only for commands with a direction:
// 0x20004801 passes with a kernel address. A command that gets this far but is not the private one
// is logged and returns 0, as does an unknown subcommand.
const RequestCase request_cases[] = {
    {"OtherType", 0x80044701u, Arg::Request, GET_RESTORE, VALUE, -25, nullptr},
    {"OtherTypeKernelArgument", 0x80045801u, Arg::KernelSpace, GET_RESTORE, VALUE, -25, nullptr},
    {"NumberTwo", 0x80044802u, Arg::Request, GET_RESTORE, VALUE, -25, nullptr},
    {"NumberZero", 0x80044800u, Arg::Request, GET_RESTORE, VALUE, 0,
     "brdio: no such ioctl command [0x80044800]\n"},
    {"NumberZeroRangeRefused", 0x80044800u, Arg::KernelSpace, GET_RESTORE, VALUE, -14, nullptr},
    {"ReadDirection", 0x40044801u, Arg::Request, GET_RESTORE, VALUE, 0,
     "brdio: no such ioctl command [0x40044801]\n"},
    {"ReadDirectionRangeRefused", 0x40044801u, Arg::KernelSpace, GET_RESTORE, VALUE, -14, nullptr},
    {"NoDirectionSkipsRangeCheck", 0x20004801u, Arg::KernelSpace, GET_RESTORE, VALUE, 0,
     "brdio: no such ioctl command [0x20004801]\n"},
    {"PrivateRangeRefused", BRDIO_IOC_PRIVATE, Arg::KernelSpace, GET_RESTORE, VALUE, -14, nullptr},
    {"PrivateRangeEndsInKernelSpace", BRDIO_IOC_PRIVATE, Arg::EndsInKernelSpace, GET_RESTORE, VALUE, -14,
     nullptr},
    {"PrivateArgumentUnmapped", BRDIO_IOC_PRIVATE, Arg::Unmapped, GET_RESTORE, VALUE, -14,
     "# brdio_ioctl: get_user error!!\n"},
    {"PrivateRequestBlockUnmapped", BRDIO_IOC_PRIVATE, Arg::BlockUnmapped, GET_RESTORE, VALUE, -14, nullptr},
    {"UnknownSubcommandZero", BRDIO_IOC_PRIVATE, Arg::Request, 0, VALUE, 0,
     "# brdio_ioctl: unknown private command - [0]\n"},
    {"UnknownSubcommandThree", BRDIO_IOC_PRIVATE, Arg::Request, 3, VALUE, 0,
     "# brdio_ioctl: unknown private command - [3]\n"},
    {"UnknownSubcommandNegative", BRDIO_IOC_PRIVATE, Arg::Request, -7, VALUE, 0,
     "# brdio_ioctl: unknown private command - [-7]\n"},
    {"RestoreTargetReadOnly", BRDIO_IOC_PRIVATE, Arg::Request, GET_RESTORE, READONLY_PAGE, -14, nullptr},
    {"RestoreTargetUnmapped", BRDIO_IOC_PRIVATE, Arg::Request, GET_RESTORE, UNMAPPED, -14, nullptr},
    {"RestoreTargetInKernelSpace", BRDIO_IOC_PRIVATE, Arg::Request, GET_RESTORE, KERNEL_ADDRESS, -14,
     nullptr},
};

void PrintTo(const RequestCase &c, std::ostream *os) { *os << c.name; }

struct BrdioRequest : ::testing::TestWithParam<RequestCase>, Brdio {};

TEST_P(BrdioRequest, ResultLogAndNoSideEffects)
{
    const RequestCase &c = GetParam();
    load();
    open_as(k.init_task());
    // A complete, valid request is written first, even where the argument is replaced below, so a
    // failure comes from the one thing the case changes.
    uint32_t arg = request(c.subcommand, c.value_addr);
    switch (c.arg) {
    case Arg::Request:
        break;
    case Arg::KernelSpace:
        arg = KERNEL_ADDRESS;
        break;
    case Arg::EndsInKernelSpace:
        // The start is still in the lower half, but 0x7ffffffc + 4 is 0x80000000, whose top bit
        // makes the check refuse the range by its end.
        arg = 0x7ffffffcu;
        break;
    case Arg::Unmapped:
        arg = UNMAPPED;
        break;
    case Arg::BlockUnmapped:
        // The argument word itself can be read here; the fault comes one step later, when the
        // block it points at is read.
        caller->memory.write32(DATA_PAGE, UNMAPPED);
        break;
    }
    k.clear_trace();

    EXPECT_EQ(k.ioctl(fd, c.cmd, arg), c.rc);
    EXPECT_EQ(k.log(), c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
    EXPECT_TRUE(k.restarts().empty());
    // Empty since the clear above: none of these requests touches a GPIO register or masks
    // interrupts.
    EXPECT_TRUE(k.trace().empty());
    uint32_t word = 0;
    caller->memory.read32(VALUE, word);
    // Also holds for the rows that return 0: an unknown command or subcommand reports success but
    // stores no value.
    EXPECT_EQ(word, SENTINEL);
    caller->memory.read32(READONLY_PAGE, word);
    EXPECT_EQ(word, READONLY_WORD);
}

INSTANTIATE_TEST_SUITE_P(Table, BrdioRequest, ::testing::ValuesIn(request_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BrdioTest, RestoreQueryStoresZeroBeforeAnyLongPress)
{
    load();
    open_as(k.init_task());
    EXPECT_EQ(send(GET_RESTORE), 0);
    // Starts as the sentinel too, so the zero below must have come from the caller's memory, where
    // brdio stored it over the sentinel.
    uint32_t v = SENTINEL;
    caller->memory.read32(VALUE, v);
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(k.log().empty());
}

TEST_F(BrdioTest, CallerWithKernelLimitPassesTheRangeCheck)
{
    load();
    sim::Task &kernel_caller = k.new_task(0, 0, sim::ALL_CAPS);
    kernel_caller.addr_limit = sim::KERNEL_DS;
    open_as(kernel_caller);
    // The range is accepted; the address itself is not backed, so the read
    // faults.
    EXPECT_EQ(k.ioctl(fd, BRDIO_IOC_PRIVATE, KERNEL_ADDRESS), -14);
    // The same address under a user limit gives -14 with an empty log. This line shows that the
    // range check let the address through and the read itself faulted.
    EXPECT_EQ(k.log(), std::vector<std::string>{"# brdio_ioctl: get_user error!!\n"});
}

// The node's mode is the only access control: its owner opens it for
// reading and writing, a member of its group only for reading, anyone else
// not at all.
TEST_F(BrdioTest, TheNodesModeDecidesWhoOpensIt)
{
    load();
    // The arguments are user, group and capabilities. This caller is in the node's group but asks
    // for writing as well; the next one asks only for reading but belongs to another group.
    EXPECT_EQ(k.open(k.new_task(1000, 0, 0), "brdio", sim::MAY_READ | sim::MAY_WRITE), -EACCES);
    EXPECT_EQ(k.open(k.new_task(1000, 100, 0), "brdio", sim::MAY_READ), -EACCES);
    // Reading access is enough for the ioctl, so a group member can query the restore request.
    open_as(k.new_task(1000, 0, 0), sim::MAY_READ);
    EXPECT_EQ(restore(), 0u);
}

// A restart request restarts the board at once, for any caller that could
// open the node: the board's kernel gives modules no capability test.
struct RebootCase {
    const char *name;
    uint32_t uid;
    uint64_t caps;
    unsigned access;
};

struct BrdioReboot : ::testing::TestWithParam<RebootCase>, Brdio {};

TEST_P(BrdioReboot, RestartsTheBoardAtOnce)
{
    const RebootCase &c = GetParam();
    load();
    open_as(k.new_task(c.uid, 0, c.caps), c.access);
    k.clear_trace();
    // The simulated restart is recorded and control returns, so the request still yields a result
    // to check.
    EXPECT_EQ(send(REBOOT), 0);
    ASSERT_EQ(k.restarts().size(), 1u);
    EXPECT_EQ(k.restarts()[0].kind, sim::Restart::Kind::BootEntry);
    // Compared whole: the control register is cleared first, then the boot entry is reached, with
    // nothing before or between.
    EXPECT_EQ(k.trace(), (std::vector<TraceEvent>{wr(sim::GPIO_CTL, 0), {Kind::BootEntry, 0xbe000000u, 0}}));
    EXPECT_TRUE(k.log().empty());
}

INSTANTIATE_TEST_SUITE_P(Callers, BrdioReboot,
                         ::testing::Values(RebootCase{"Root", 0, sim::ALL_CAPS, sim::MAY_READ | sim::MAY_WRITE},
                                           RebootCase{"GroupMemberWithoutCapabilities", 1000, 0, sim::MAY_READ}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the monitor, also with jiffies wrapping during the test ----

constexpr uint32_t JUST_BELOW_WRAP = 0u - 700u;

// The parameter is the tick count at which the kernel starts. 0 - 700 is 0xfffffd44 in 32 bits, so
// jiffies passes through 0 after 700 ticks, inside the 1000-tick run below. Recorded event ticks
// count from the start of the test, so the expected values are the same for both parameters.
struct BrdioTiming : ::testing::TestWithParam<uint32_t>, Brdio {
    BrdioTiming() : Brdio(GetParam()) {}
};

TEST_P(BrdioTiming, PollsFiveTicksAfterTheLoadThenEveryFiveTicks)
{
    load();
    k.clear_trace();
    // Stops one tick short of the first poll, at tick 4, where nothing may have been read yet.
    k.advance(TICKS_PER_POLL - 1);
    EXPECT_TRUE(accesses_of(sim::GPIO_DATA).empty());
    k.advance(1);
    k.advance(1000 - TICKS_PER_POLL);
    auto reads = accesses_of(sim::GPIO_DATA);
    // 1000 ticks at one poll every five make 200 polls, at ticks 5, 10 and so on up to 1000, and
    // each reads the data register once.
    ASSERT_EQ(reads.size(), 200u);
    for (size_t i = 0; i < reads.size(); ++i)
        EXPECT_EQ(reads[i].tick, TICKS_PER_POLL * (i + 1));
}

TEST_P(BrdioTiming, PressBetweenTwoPollsIsNotSeen)
{
    load();
    k.advance(1);
    k.gpio().press_button();
    // Pressed at tick 1 and released at tick 4, so the poll at tick 5 finds the button up. The
    // monitor samples the level and does not catch edges.
    k.advance(3);
    k.gpio().release_button();
    k.advance(100);
    EXPECT_TRUE(k.restarts().empty());
}

TEST_P(BrdioTiming, LedStaysDarkUntilTheRadioIsReadyThenServesCountedBlinks)
{
    load();
    ASSERT_EQ(k.insmod("wlandrv"), 0);
    // Each blink gets a poll of its own, so the LED staying dark is due to the radio not being
    // ready and not to blinks merging.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(k.wlan_blink());
        k.advance(TICKS_PER_POLL);
    }
    k.advance(50);
    EXPECT_FALSE(wlan_lit());
    EXPECT_EQ(writes_of(sim::GPIO_DATA), 1u);  // the load's

    ASSERT_TRUE(k.wlan_ready());
    k.advance(TICKS_PER_POLL);
    EXPECT_TRUE(wlan_lit());
    k.advance(TICKS_PER_POLL);
    EXPECT_FALSE(wlan_lit());  // the blinks counted before: one
    k.advance(TICKS_PER_POLL);
    EXPECT_TRUE(wlan_lit());
    k.advance(TICKS_PER_POLL * 10);
    EXPECT_TRUE(wlan_lit());
    // The load's write, then lit, dark and lit again. The ten quiet polls add none, since the
    // register is written only when the LED changes.
    EXPECT_EQ(writes_of(sim::GPIO_DATA), 4u);
}

TEST_P(BrdioTiming, BlinksBetweenTwoPollsMergeIntoOne)
{
    load();
    ASSERT_EQ(k.insmod("wlandrv"), 0);
    ASSERT_TRUE(k.wlan_ready());
    k.advance(TICKS_PER_POLL);
    ASSERT_TRUE(wlan_lit());
    // The clock does not move between the three calls, so one poll finds them all.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(k.wlan_blink());
    // Sampled at every poll: one dark poll, then lit for good.
    for (int poll = 0; poll < 12; ++poll) {
        k.advance(TICKS_PER_POLL);
        EXPECT_EQ(wlan_lit(), poll != 0) << "poll " << poll;
    }
}

TEST_P(BrdioTiming, SteadyBlinksAlternateEveryPoll)
{
    load();
    ASSERT_EQ(k.insmod("wlandrv"), 0);
    ASSERT_TRUE(k.wlan_ready());
    k.advance(TICKS_PER_POLL);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(k.wlan_blink());
        k.advance(TICKS_PER_POLL);
        // The LED is lit before the loop, so round 0 turns it dark and round 1 lights it again
        // although another blink has been counted. A dark poll is followed by a lit one, so steady
        // traffic flickers and never holds the LED dark.
        EXPECT_EQ(wlan_lit(), i % 2 == 1) << "poll " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Start, BrdioTiming, ::testing::Values(0u, JUST_BELOW_WRAP));

struct PressCase {
    const char *name;
    // The button is already down when the monitor is armed. The count of polls must come out the
    // same as for a press made just after the load.
    bool held_before_load;
    unsigned polls;  // polls that find the button pressed
};

// The limit lies between 180 and 181 polls, so both sides are tested, each also with the button
// held before the load. The 200-poll case checks the repeated announcement.
const PressCase press_cases[] = {
    {"OnePoll", false, 1},
    {"LongestShort180Polls", false, 180},
    {"Long181Polls", false, 181},
    {"HeldBeforeLoad180Polls", true, 180},
    {"HeldBeforeLoad181Polls", true, 181},
    {"Long200Polls", false, 200},
};

void PrintTo(const PressCase &c, std::ostream *os) { *os << c.name; }

struct BrdioPress : ::testing::TestWithParam<std::tuple<uint32_t, PressCase>>, Brdio {
    BrdioPress() : Brdio(std::get<0>(GetParam())) {}
};

TEST_P(BrdioPress, ReleaseRestartsAfterAShortPressAndRaisesRestoreAfterALongOne)
{
    const PressCase &c = std::get<1>(GetParam());
    const bool long_press = c.polls >= 181;
    if (c.held_before_load)
        k.gpio().press_button();
    load();
    open_as(k.init_task());
    // The clock is still at its start, ahead of the first poll at tick 5, so each poll counted
    // below finds the button pressed.
    k.gpio().press_button();

    // One line for each poll past the 180th: 181 polls give 1 and 200 polls give 20.
    const size_t announced = long_press ? c.polls - 180 : 0;
    const unsigned short_polls = std::min(c.polls, 180u);
    k.advance(TICKS_PER_POLL * short_polls);
    EXPECT_EQ(count(LONG_PRESS_LINE), 0u);
    // The 181st poll, 900 ticks after the first, is the first to announce it;
    // every later poll while the button is held announces it again.
    k.advance(TICKS_PER_POLL * (c.polls - short_polls));
    EXPECT_EQ(count(LONG_PRESS_LINE), announced);

    k.gpio().release_button();
    // The release takes effect at the next poll, so nothing may happen for the four ticks before
    // it.
    k.advance(TICKS_PER_POLL - 1);
    EXPECT_TRUE(k.restarts().empty());
    k.advance(1);

    if (!long_press) {
        ASSERT_EQ(k.restarts().size(), 1u);
        EXPECT_EQ(k.restarts()[0].kind, sim::Restart::Kind::BootEntry);
        // The poll that sees the release is the one after the last pressed poll: tick 10 after one
        // poll, tick 905 after 180.
        EXPECT_EQ(k.restarts()[0].tick, TICKS_PER_POLL * (c.polls + 1));
        auto &t = k.trace();
        ASSERT_GE(t.size(), 2u);
        // Only the last two events are compared, since the load and the polls before the restart
        // fill the trace too.
        EXPECT_EQ(t[t.size() - 2], wr(sim::GPIO_CTL, 0));
        EXPECT_EQ(t.back().kind, Kind::BootEntry);
        EXPECT_EQ(restore(), 0u);
        EXPECT_TRUE(k.next_timer());  // a short press does not stop the monitor
        return;
    }

    EXPECT_TRUE(k.restarts().empty());
    EXPECT_EQ(restore(), 1u);
    EXPECT_FALSE(k.next_timer());

    // Stopped for good: neither the button nor the LED is served any more.
    ASSERT_EQ(k.insmod("wlandrv"), 0);
    ASSERT_TRUE(k.wlan_ready());
    ASSERT_TRUE(k.wlan_blink());
    // Taken after the ready and blink calls, so any LED change they might still cause would raise
    // the count.
    size_t data_writes = writes_of(sim::GPIO_DATA);
    k.gpio().press_button();
    k.advance(TICKS_PER_POLL * 10);
    k.gpio().release_button();
    k.advance(TICKS_PER_POLL * 10);
    EXPECT_TRUE(k.restarts().empty());
    EXPECT_EQ(count(LONG_PRESS_LINE), announced);
    EXPECT_EQ(writes_of(sim::GPIO_DATA), data_writes);
    EXPECT_FALSE(wlan_lit());
    // Still 1 after the earlier query and a second press: reading the request does not clear it.
    EXPECT_EQ(restore(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Classes, BrdioPress,
                         ::testing::Combine(::testing::Values(0u, JUST_BELOW_WRAP),
                                            ::testing::ValuesIn(press_cases)),
                         [](const auto &info) {
                             // GoogleTest needs distinct names, and each press case runs once per
                             // start value, so the start near the wrap adds a suffix, as in
                             // Long181Polls_NearWrap.
                             return std::string(std::get<1>(info.param).name) +
                                    (std::get<0>(info.param) ? "_NearWrap" : "");
                         });

}  // namespace
}  // namespace board_test
