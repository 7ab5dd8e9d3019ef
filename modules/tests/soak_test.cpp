// Soak of the board's kernel on the virtual clock, with brdio, tickguard and
// the wireless driver loaded: a week with a watchdog keeper at random
// intervals of up to 15 s, random gaps of more than 20 s in the keeping, and
// random presses of the reset button, each checked against the rules of the
// watchdog and of the button. The random choices come from one seed, printed,
// and taken from SOAK_SEED when it is set, so that a failure can be run again.
// SOAK_DAYS shortens (or lengthens) the kept stretch, a week by default.
#include "fixture.hpp"

#include <cstdlib>
#include <random>

namespace board_test {
namespace {

using contract::HZ;
using contract::LONGEST_SHORT_PRESS;
constexpr uint64_t KEEP_MAX = contract::WATCHDOG_KEEP_MAX;  // the keeper's longest interval: 15 s
constexpr uint64_t RESTART_AFTER = contract::WATCHDOG_RESTART_AFTER;  // every gap longer than this restarts
constexpr uint64_t FIRST_CHECK = contract::WATCHDOG_FIRST_CHECK;      // ticks after tickguard's load
constexpr uint64_t CHECK_PERIOD = contract::WATCHDOG_CHECK_PERIOD;
const std::string LONG_PRESS_LINE = "#      << RESET TO DEFAULT >>\n";
const std::string WATCHDOG_LINE = "<<< Softwrae Watchdog >>> : Restarting system.\n";
constexpr uint32_t ARG = DATA_PAGE;
constexpr uint32_t BLOCK = DATA_PAGE + 0x100;
constexpr uint32_t VALUE = DATA_PAGE + 0x200;

uint64_t kept_ticks()
{
    const char *s = std::getenv("SOAK_DAYS");
    return (s ? std::strtoull(s, nullptr, 0) : 7) * 24 * 3600 * HZ;
}

uint64_t seed()
{
    const char *s = std::getenv("SOAK_SEED");
    return s ? std::strtoull(s, nullptr, 0) : 20261215;
}

struct Soak : ::testing::Test, Fixture {
    std::mt19937_64 rng{seed()};
    int watchdog_fd = -1, brdio_fd = -1;
    uint64_t brdio_loaded_at = 0;  // the monitor polls 5 ticks after its load, then every 5
    uint64_t next_keep = 0;
    bool keeper = true;

    Soak()
    {
        std::printf("soak seed %llu (set SOAK_SEED to run it again)\n", (unsigned long long)seed());
        k.set_tracing(false);  // a week of register accesses would pile up
    }

    uint64_t uniform(uint64_t lo, uint64_t hi)
    {
        return std::uniform_int_distribution<uint64_t>(lo, hi)(rng);
    }

    // Power on and the start-up: the modules, the radio, the keeper's first request.
    void boot()
    {
        k.reset();
        k.set_tracing(false);
        load_brdio();
        ASSERT_EQ(k.insmod("tickguard"), 0);
        watchdog_fd = k.open(user(k.init_task()), WATCHDOG_MAJOR, 0);
        ASSERT_GE(watchdog_fd, 0);
        keep();
    }

    void load_brdio()
    {
        ASSERT_EQ(k.insmod("brdio"), 0);
        brdio_loaded_at = k.now();
        ASSERT_EQ(k.insmod("wlandrv"), 0);
        ASSERT_TRUE(k.wlan_ready());
        brdio_fd = k.open(k.init_task(), "brdio");
        ASSERT_GE(brdio_fd, 0);
    }

    // After the monitor has stopped: unload and load again.
    void reload_brdio()
    {
        ASSERT_EQ(k.close(brdio_fd), 0);
        ASSERT_EQ(k.rmmod("wlandrv"), 0);
        ASSERT_EQ(k.rmmod("brdio"), 0);
        load_brdio();
    }

    // A request to the watchdog: any number, any argument.
    void keep()
    {
        ASSERT_EQ(k.ioctl(watchdog_fd, uint32_t(rng()), uint32_t(rng())), 0);
        next_keep = k.now() + uniform(1, KEEP_MAX);
    }

    // Runs the clock to `tick`, the keeper sending its requests on the way
    // while it runs, and the radio asking for blinks now and then.
    void run_to(uint64_t tick)
    {
        while (keeper && next_keep <= tick) {
            k.advance_to(next_keep);
            keep();
            if (uniform(0, 3) == 0) {
                ASSERT_TRUE(k.wlan_blink());
            }
        }
        k.advance_to(tick);
    }

    // The next tick at which the monitor polls, after `tick`.
    uint64_t next_poll_after(uint64_t tick) const
    {
        uint64_t first = brdio_loaded_at + TICKS_PER_POLL;
        if (tick < first)
            return first;
        return first + ((tick - first) / TICKS_PER_POLL + 1) * TICKS_PER_POLL;
    }

    uint32_t restore_request()
    {
        caller().memory.write32(ARG, BLOCK);
        caller().memory.write32(BLOCK, 2);
        caller().memory.write32(BLOCK + 4, VALUE);
        caller().memory.write32(VALUE, 0xdeadbeefu);
        EXPECT_EQ(k.ioctl(brdio_fd, BRDIO_IOC_PRIVATE, ARG), 0);
        uint32_t v = 0;
        caller().memory.read32(VALUE, v);
        return v;
    }
    sim::Task &caller() { return k.init_task(); }
};

TEST_F(Soak, AWeekWithAKeeperNeverRestarts)
{
    boot();
    const uint64_t kept = kept_ticks();
    const uint64_t end = k.now() + kept;
    uint64_t requests = 0;
    while (k.now() < end) {
        // A day at a time, so that a failure says when.
        uint64_t day_end = std::min(end, k.now() + 24 * 3600 * HZ);
        while (next_keep <= day_end) {
            run_to(next_keep);
            ++requests;
        }
        run_to(day_end);
        ASSERT_TRUE(k.restarts().empty()) << "restarted on day " << k.now() / (24 * 3600 * HZ);
    }
    EXPECT_GT(requests, kept / KEEP_MAX);
    EXPECT_TRUE(k.log().empty());
    EXPECT_EQ(restore_request(), 0u);
}

TEST_F(Soak, EveryGapOfMoreThan20SecondsRestarts)
{
    for (int trial = 0; trial < 300; ++trial) {
        boot();
        // Kept for a while, then no request for longer than 20 s.
        run_to(k.now() + uniform(0, 20 * KEEP_MAX));
        ASSERT_TRUE(k.restarts().empty()) << "trial " << trial;
        keeper = false;
        uint64_t last = k.now();
        keep();
        uint64_t gap = uniform(RESTART_AFTER + 1, 10 * RESTART_AFTER);
        run_to(last + gap);
        ASSERT_FALSE(k.restarts().empty()) << "trial " << trial << ": gap of " << gap << " ticks";
        // The restart comes at the fourth check after the request. The checks
        // come 10 s after the load and then every 5 s: once they run, that is
        // more than 15 s and at most 20 s after the request.
        uint64_t first_check = FIRST_CHECK;
        if (last >= FIRST_CHECK)
            first_check += ((last - FIRST_CHECK) / CHECK_PERIOD + 1) * CHECK_PERIOD;
        EXPECT_EQ(k.restarts().front().tick, first_check + 3 * CHECK_PERIOD) << "trial " << trial;
        uint64_t after = k.restarts().front().tick - last;
        EXPECT_GT(after, KEEP_MAX) << "trial " << trial;
        if (last >= FIRST_CHECK) {
            EXPECT_LE(after, RESTART_AFTER) << "trial " << trial;
        }
        EXPECT_EQ(k.restarts().front().kind, sim::Restart::Kind::MachineRestart);
        EXPECT_EQ(k.count_in_log(WATCHDOG_LINE), k.restarts().size());
        keeper = true;
    }
}

TEST_F(Soak, ButtonPressesClassifyByTheirPolls)
{
    boot();
    unsigned short_presses = 0, long_presses = 0;
    for (int trial = 0; trial < 400; ++trial) {
        // Pressed at any tick; held for up to about 20 s, more often near the
        // line between a short and a long press.
        run_to(k.now() + uniform(1, 3000));
        uint64_t pressed_at = k.now();
        uint64_t hold =
            uniform(0, 1) ? uniform(1, 2000) : uniform(170 * TICKS_PER_POLL, 190 * TICKS_PER_POLL);
        size_t log_lines = k.count_in_log(LONG_PRESS_LINE);
        k.gpio().press_button();
        run_to(pressed_at + hold);
        k.gpio().release_button();
        uint64_t released_at = k.now();

        // The polls that found it pressed: those after the press up to the release.
        uint64_t polls = 0;
        for (uint64_t t = next_poll_after(pressed_at); t <= released_at; t += TICKS_PER_POLL)
            ++polls;
        uint64_t seen_released = next_poll_after(released_at);
        run_to(seen_released - 1);
        ASSERT_TRUE(k.restarts().empty()) << "trial " << trial;
        run_to(seen_released);

        std::string what = "trial " + std::to_string(trial) + ": " + std::to_string(polls) + " polls";
        if (polls == 0) {
            EXPECT_TRUE(k.restarts().empty()) << what;
        } else if (polls <= LONGEST_SHORT_PRESS) {
            // A short press restarts the board at the first poll that finds it released.
            ASSERT_EQ(k.restarts().size(), 1u) << what;
            EXPECT_EQ(k.restarts()[0].kind, sim::Restart::Kind::BootEntry) << what;
            EXPECT_EQ(k.restarts()[0].tick, seen_released) << what;
            EXPECT_EQ(k.count_in_log(LONG_PRESS_LINE), log_lines) << what;
            ++short_presses;
            boot();
        } else {
            // A long press is announced at every poll from the 181st, raises
            // the restore-default request on release and stops the monitor.
            EXPECT_TRUE(k.restarts().empty()) << what;
            EXPECT_EQ(k.count_in_log(LONG_PRESS_LINE) - log_lines, polls - LONGEST_SHORT_PRESS) << what;
            EXPECT_EQ(restore_request(), 1u) << what;
            k.gpio().press_button();
            run_to(k.now() + uniform(TICKS_PER_POLL, 100 * TICKS_PER_POLL));
            k.gpio().release_button();
            run_to(k.now() + 2 * TICKS_PER_POLL);
            EXPECT_TRUE(k.restarts().empty()) << what << ": the stopped monitor ignores the button";
            ++long_presses;
            reload_brdio();
            EXPECT_EQ(restore_request(), 0u) << what;
        }
        ASSERT_TRUE(faults.empty()) << what;
    }
    EXPECT_GT(short_presses, 50u);
    EXPECT_GT(long_presses, 50u);
    EXPECT_EQ(k.count_in_log(WATCHDOG_LINE), 0u);
}

}  // namespace
}  // namespace board_test
