// tickguard: the watchdog's timings on the virtual clock, also across the wrap
// of jiffies, and its device.
#include "fixture.hpp"

namespace board_test {
namespace {

const std::string RESTART_LINE = "<<< Softwrae Watchdog >>> : Restarting system.\n";

struct Tickguard : ::testing::TestWithParam<uint32_t>, Fixture {
    int fd = -1;
    Tickguard() : Fixture(GetParam()) {}

    void load_and_open()
    {
        ASSERT_EQ(k.insmod("tickguard"), 0);
        fd = k.open(k.init_task(), WATCHDOG_MAJOR, 0);
        ASSERT_GE(fd, 0);
    }

    void keep() { ASSERT_EQ(k.ioctl(fd, 0, 0), 0); }
};

TEST_P(Tickguard, WithoutAKeeperRestartsAt2500TicksAndAgainIfThatComesBack)
{
    ASSERT_EQ(k.insmod("tickguard"), 0);
    k.advance(2499);
    EXPECT_TRUE(k.restarts().empty());
    EXPECT_TRUE(k.log().empty());
    k.advance(1);
    ASSERT_EQ(k.restarts().size(), 1u);
    EXPECT_EQ(k.restarts()[0].kind, sim::Restart::Kind::MachineRestart);
    EXPECT_EQ(k.restarts()[0].tick, 2500u);
    EXPECT_EQ(k.log(), std::vector<std::string>{RESTART_LINE});
    k.advance(500);
    ASSERT_EQ(k.restarts().size(), 2u);
    EXPECT_EQ(k.restarts()[1].tick, 3000u);
}

TEST_P(Tickguard, RequestsEvery1500TicksNeverLetARestartHappen)
{
    load_and_open();
    for (int i = 0; i < 50; ++i) {
        k.advance(1500);
        keep();
    }
    k.advance(1500);
    EXPECT_TRUE(k.restarts().empty());
    EXPECT_TRUE(k.log().empty());
}

TEST_P(Tickguard, RequestsEvery2100TicksAlwaysEndInARestart)
{
    load_and_open();
    // From the first check on, checks come every 500 ticks.
    k.advance(1000);
    keep();
    for (int i = 0; i < 20; ++i) {
        size_t before = k.restarts().size();
        k.advance(2100);
        EXPECT_GT(k.restarts().size(), before) << "gap " << i;
        keep();
    }
}

// However the last request falls between two checks, the restart comes at the
// fourth check after it: more than 1500 and at most 2000 ticks later.
TEST_P(Tickguard, RestartComesAtTheFourthCheckAfterTheLastRequest)
{
    for (uint64_t at : {1000u, 1001u, 1250u, 1499u}) {
        k.reset(GetParam());
        load_and_open();
        k.advance(at);
        keep();
        k.advance(1500);
        EXPECT_TRUE(k.restarts().empty()) << at;
        k.advance(500);
        ASSERT_EQ(k.restarts().size(), 1u) << at;
        uint64_t gap = k.restarts()[0].tick - at;
        EXPECT_GT(gap, 1500u) << at;
        EXPECT_LE(gap, 2000u) << at;
    }
}

// Neither the request number nor the argument is looked at.
TEST_P(Tickguard, AnyRequestResetsTheCount)
{
    const struct {
        uint32_t cmd, arg;
    } requests[] = {{0, 0}, {0xffffffffu, KERNEL_ADDRESS}, {0x80044801u, UNMAPPED}};
    for (auto r : requests) {
        k.reset(GetParam());
        load_and_open();
        k.advance(2000);  // three checks without a request
        EXPECT_EQ(k.ioctl(fd, r.cmd, r.arg), 0);
        k.advance(1500);
        EXPECT_TRUE(k.restarts().empty()) << std::hex << r.cmd;
        k.advance(500);
        EXPECT_EQ(k.restarts().size(), 1u) << std::hex << r.cmd;
    }
}

// Only a request keeps the board up: opening and closing the device, as
// `echo > /dev/watchdog` does, leaves the count where it was.
TEST_P(Tickguard, OpeningAndClosingTheDeviceKeepNothingAlive)
{
    ASSERT_EQ(k.insmod("tickguard"), 0);
    k.advance(2000);  // three checks without a request
    int first = k.open(k.init_task(), WATCHDOG_MAJOR, 0);
    ASSERT_GE(first, 0);
    EXPECT_EQ(k.close(first), 0);
    k.advance(499);
    fd = k.open(k.init_task(), WATCHDOG_MAJOR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(k.restarts().empty());
    k.advance(1);
    ASSERT_EQ(k.restarts().size(), 1u);
    EXPECT_EQ(k.restarts()[0].tick, 2500u);
}

TEST_P(Tickguard, TakenMajorIsReportedAndTheWatchdogStillRuns)
{
    ASSERT_EQ(k.reserve_chrdev(WATCHDOG_MAJOR, "other"), 0);
    ASSERT_EQ(k.insmod("tickguard"), 0);
    EXPECT_EQ(k.log(), std::vector<std::string>{"register /dev/watchdog error !!\n"});
    EXPECT_EQ(k.open(k.init_task(), WATCHDOG_MAJOR, 0), -ENODEV);
    k.advance(2500);
    ASSERT_EQ(k.restarts().size(), 1u);
    EXPECT_EQ(k.restarts()[0].tick, 2500u);
    EXPECT_EQ(k.rmmod("tickguard"), 0);
    EXPECT_EQ(k.chrdev_name(WATCHDOG_MAJOR), "other");
}

INSTANTIATE_TEST_SUITE_P(Start, Tickguard, ::testing::Values(0u, 0u - 1200u));

struct TickguardDevice : ::testing::Test, Fixture {};

TEST_F(TickguardDevice, OpensAnyNumberOfTimesAndUnloadsOnlyWhenClosed)
{
    ASSERT_EQ(k.insmod("tickguard"), 0);
    EXPECT_EQ(k.chrdev_name(WATCHDOG_MAJOR), "watchdog");
    EXPECT_TRUE(k.devfs_nodes().empty());
    EXPECT_TRUE(k.tags("tickguard").empty());
    EXPECT_TRUE(k.exports("tickguard").empty());

    for (int i = 0; i < 5; ++i) {
        int fd = k.open(k.init_task(), WATCHDOG_MAJOR, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(k.close(fd), 0);
    }
    EXPECT_EQ(k.use_count("tickguard"), 0);
    int a = k.open(k.init_task(), WATCHDOG_MAJOR, 0);
    int b = k.open(k.init_task(), WATCHDOG_MAJOR, 7);  // every minor reaches it
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(k.use_count("tickguard"), 2);
    EXPECT_EQ(k.rmmod("tickguard"), -EBUSY);
    EXPECT_EQ(k.close(a), 0);
    EXPECT_EQ(k.close(b), 0);

    EXPECT_EQ(k.rmmod("tickguard"), 0);
    EXPECT_FALSE(k.chrdev_name(WATCHDOG_MAJOR));
    EXPECT_EQ(k.pending_timers(), 0u);
    k.advance(10000);
    EXPECT_TRUE(k.restarts().empty());
    EXPECT_TRUE(k.log().empty());
}

}  // namespace
}  // namespace board_test
