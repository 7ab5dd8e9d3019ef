// zonedark and zonelit: the DMZ LED, line 17 only, and the masking that keeps
// brdio's monitor from losing its change of GPIO_DATA.
#include "fixture.hpp"

namespace board_test {
namespace {

struct Zone : ::testing::Test, Fixture {
    bool dmz_lit() { return k.gpio().led_lit(sim::DMZ_LED_LINE); }
};

TEST_F(Zone, LitThenDarkLeavesTheLedDarkAndUnloadKeepsIt)
{
    ASSERT_EQ(k.insmod("zonelit"), 0);
    EXPECT_TRUE(dmz_lit());
    ASSERT_EQ(k.insmod("zonedark"), 0);
    EXPECT_FALSE(dmz_lit());
    EXPECT_TRUE(k.gpio().is_output(sim::DMZ_LED_LINE));
    // Both carry the version tag and export nothing; the tags are read while
    // the modules are loaded.
    for (const char *module : {"zonelit", "zonedark"}) {
        EXPECT_EQ(k.tags(module), std::vector<std::string>{contract::KERNEL_VERSION_TAG}) << module;
        EXPECT_TRUE(k.exports(module).empty()) << module;
    }
    ASSERT_EQ(k.rmmod("zonedark"), 0);
    EXPECT_FALSE(dmz_lit());
    EXPECT_TRUE(k.gpio().is_output(sim::DMZ_LED_LINE));
    EXPECT_EQ(k.pending_timers(), 0u);
    EXPECT_TRUE(k.log().empty());
}

TEST_F(Zone, LoadingAgainSetsTheSameLevelAgain)
{
    ASSERT_EQ(k.insmod("zonelit"), 0);
    ASSERT_EQ(k.rmmod("zonelit"), 0);
    ASSERT_EQ(k.insmod("zonedark"), 0);
    ASSERT_EQ(k.rmmod("zonedark"), 0);
    ASSERT_FALSE(dmz_lit());
    ASSERT_EQ(k.insmod("zonelit"), 0);
    EXPECT_TRUE(dmz_lit());
}

// Whatever the other lines hold, only bit 17 of the three registers changes.
TEST_F(Zone, LoadChangesOnlyLine17WithNoWait)
{
    const uint32_t patterns[] = {0x00000000u, 0xffffffffu, 0x00050000u, 0xfffaffffu, 0x12345678u};
    for (const char *module : {"zonelit", "zonedark"})
        for (uint32_t p : patterns) {
            k.reset();
            k.gpio().poke(sim::GPIO_CLAIM, p);
            k.gpio().poke(sim::GPIO_DIR, p);
            k.gpio().poke(sim::GPIO_DATA, ~p);
            k.gpio().set_input_level(0xffffffffu, false);
            k.gpio().set_input_level(p, true);
            const uint32_t regs[] = {sim::GPIO_CLAIM, sim::GPIO_DIR, sim::GPIO_DATA};
            uint32_t before[3], after[3];
            for (int i = 0; i < 3; ++i)
                before[i] = k.gpio().peek(regs[i]);

            ASSERT_EQ(k.insmod(module), 0);
            for (int i = 0; i < 3; ++i) {
                after[i] = k.gpio().peek(regs[i]);
                EXPECT_EQ(after[i] & ~sim::DMZ_LED_LINE, before[i] & ~sim::DMZ_LED_LINE)
                    << module << " register " << std::hex << regs[i] << " pattern " << p;
            }
            EXPECT_EQ(after[0] & sim::DMZ_LED_LINE, 0u);
            EXPECT_NE(after[1] & sim::DMZ_LED_LINE, 0u);
            EXPECT_EQ(dmz_lit(), std::string(module) == "zonelit");
            for (auto &e : k.trace())
                EXPECT_NE(e.kind, Kind::Wait);
            EXPECT_EQ(writes_of(sim::GPIO_CLAIM) + writes_of(sim::GPIO_DIR) + writes_of(sim::GPIO_DATA), 3u);
        }
}

// brdio is running with the radio ready, so its next poll lights the WLAN LED
// (clears bit 18). An interrupt is made to land just after a zone module reads
// GPIO_DATA and before it writes it back: it brings the clock to that poll.
struct ZoneAndMonitor : Zone {
    void SetUp() override
    {
        ASSERT_EQ(k.insmod("brdio"), 0);
        ASSERT_EQ(k.insmod("wlandrv"), 0);
        ASSERT_TRUE(k.wlan_ready());
        ASSERT_FALSE(k.gpio().led_lit(sim::WLAN_LED_LINE));
        k.clear_trace();
        k.interrupt_on_next_read(sim::GPIO_DATA, [this] { k.advance_to(*k.next_timer()); });
    }
};

struct ZoneModuleAndMonitor : ZoneAndMonitor, ::testing::WithParamInterface<const char *> {};

TEST_P(ZoneModuleAndMonitor, MaskedChangeLetsTheMonitorsChangeSurvive)
{
    const std::string module = GetParam();
    ASSERT_EQ(k.insmod(module), 0);
    EXPECT_EQ(k.now(), TICKS_PER_POLL);  // the poll did run
    EXPECT_EQ(dmz_lit(), module == "zonelit");
    EXPECT_TRUE(k.gpio().led_lit(sim::WLAN_LED_LINE));

    // The poll ran only once interrupts were unmasked, after the write.
    auto &t = k.trace();
    auto zone_write = std::find_if(
        t.begin(), t.end(), [](auto &e) { return e.kind == Kind::Write && e.address == sim::GPIO_DATA; });
    auto poll = std::find_if(t.begin(), t.end(), [](auto &e) { return e.tick == TICKS_PER_POLL; });
    ASSERT_NE(zone_write, t.end());
    ASSERT_NE(poll, t.end());
    EXPECT_EQ(*(zone_write + 1), irq_restore(1));
    EXPECT_EQ(poll, zone_write + 2);
}

INSTANTIATE_TEST_SUITE_P(BothZones, ZoneModuleAndMonitor, ::testing::Values("zonelit", "zonedark"));

// The same interleaving against a change made without masking: the monitor's
// change is lost. This is what the masking prevents.
TEST_F(ZoneAndMonitor, UnmaskedChangeUndoesTheMonitorsChange)
{
    ASSERT_EQ(k.insmod(test_module("rawzone")), 0);
    EXPECT_EQ(k.now(), TICKS_PER_POLL);
    EXPECT_TRUE(dmz_lit());
    EXPECT_FALSE(k.gpio().led_lit(sim::WLAN_LED_LINE));  // the poll lit it; the write put it out
}

}  // namespace
}  // namespace board_test
