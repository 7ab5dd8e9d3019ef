// The board driven step by step on a clock the test moves: the boot script,
// restarts, the user space's events, the lines and their trace, the GPIO
// history and the kernel log.
#include "board_fixture.hpp"
#include "temp_dir.hpp"
#include "board/boot_modules.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace board_fixture;
using board::BOARD_LINES;
using board::LineInfo;
using board::LineKind;
using board_fixture::HZ;  // not the board header's own

// The board's row for a GPIO line.
const LineInfo &row_of(uint32_t mask)
{
    return *std::find_if(std::begin(BOARD_LINES), std::end(BOARD_LINES),
                         [&](const LineInfo &l) { return l.mask == mask; });
}

// ---- boot and restarts ----

TEST_F(BoardTest, BootScriptLoadsTheModulesStartsTheKeeperAndLightsTheZoneLed)
{
    std::vector<std::string> booted(std::begin(board::boot_modules), std::end(board::boot_modules));
    booted.push_back(board::last_module);
    EXPECT_EQ(b.kernel().modules(), booted);
    EXPECT_TRUE(b.keeper().running());
    EXPECT_EQ(b.kernel().use_count("tickguard"), 1);  // the keeper holds the device open
    EXPECT_TRUE(b.kernel().gpio().led_lit(sim::DMZ_LED_LINE));
    EXPECT_FALSE(b.kernel().gpio().led_lit(sim::WLAN_LED_LINE));
    EXPECT_EQ(b.boots(), 1u);
    EXPECT_EQ(b.uptime(), KernelTime(0));
    // The boot is told on the console and kept in the kernel log.
    EXPECT_TRUE(has("board: boot 1\r\n")) << out;
    EXPECT_EQ(b.kernel().log().back(), "board: up: brdio tickguard wlandrv zonelit; watchdog keeper on\n");
    // wlandrv uses brdio's two exports: its user, which keeps brdio loaded.
    EXPECT_NE(
        command("lsmod").find("\r\nbrdio            0  [wlandrv]    brdio_wlan_flash brdio_wlan_ready\r\n"),
        std::string::npos);
    // brdio took the button's line (16) and the WLAN LED's (18), zonelit the
    // DMZ LED's (17): a line taken has its bit clear. The LEDs' lines are
    // outputs, and zonelit lit the DMZ LED by driving its line low.
    EXPECT_EQ(command("gpio"), "GPIO_CTL   00000000   GPIO_CLAIM fff8ffff\r\n"
                               "GPIO_DIR   00060000   GPIO_DATA  fffdffff\r\n"
                               "reset button (16) released   DMZ LED (17) lit   WLAN LED (18) dark\r\n");
}

// Runs the first boot tick by tick until the watchdog restarts it, at most
// 30 s after the keeper's last request: how long the keeper was quiet then,
// in ticks.
uint64_t quiet_until_restart(BoardTest &t, KernelTime last_request)
{
    KernelTime before;
    while (t.b.boots() == 1 && t.b.uptime() < last_request + Ticks(30 * HZ)) {
        before = t.b.uptime();
        t.pass(1);
    }
    return (before + Ticks(1) - last_request).count();
}

TEST_F(BoardTest, KeeperKeepsTheBoardUpAndItsStopEndsInARestartAndABoot)
{
    for (int i = 0; i < 60; ++i)
        pass(HZ);  // a minute
    EXPECT_EQ(b.boots(), 1u);
    EXPECT_EQ(b.uptime(), KernelTime(60 * HZ));
    // A request every 5 s from the boot on: the last at 60 s, the next at 65 s.
    EXPECT_EQ(b.keeper().due(), KernelTime(65 * HZ));

    const KernelTime last_request(60 * HZ);
    command("watchdog off");
    EXPECT_EQ(b.kernel().use_count("tickguard"), 0);
    command("insmod zonedark");  // the DMZ LED goes dark until the restart
    const uint64_t quiet = quiet_until_restart(*this, last_request);
    ASSERT_EQ(b.boots(), 2u);
    // The fourth check after the last request: more than 15 s, at most 20 s.
    EXPECT_GT(quiet, 1500u);
    EXPECT_LE(quiet, 2000u);
    size_t told = out.find("<<< Softwrae Watchdog >>> : Restarting system.\r\n");
    size_t restart = out.find("board: *** restart after ");
    size_t booted = out.find("board: boot 2\r\n");
    EXPECT_TRUE(told < restart && restart < booted) << out;
    // Said in the operator's terms: how long the keeper was silent.
    EXPECT_TRUE(has(": watchdog: no keeper request for " + std::to_string(quiet / HZ) + " s ***")) << out;

    // The new boot: the clock from 0, modules loaded afresh without their
    // unload (zonedark is gone, the zone LED lit again), the keeper back.
    EXPECT_EQ(b.uptime(), KernelTime(0));
    EXPECT_FALSE(b.kernel().loaded("zonedark"));
    EXPECT_TRUE(b.kernel().gpio().led_lit(sim::DMZ_LED_LINE));
    EXPECT_TRUE(b.keeper().running());
    EXPECT_EQ(b.kernel().log().front(), "board: boot 2\n");
}

// A request of `watchdog ping` is the keeper's last as much as its own are:
// the restart says how long it was quiet from the ping on.
TEST_F(BoardTest, AWatchdogRestartCountsTheQuietFromTheLastPing)
{
    command("watchdog off");
    command("advance 5s");
    command("watchdog ping");
    const uint64_t quiet = quiet_until_restart(*this, b.uptime());
    ASSERT_EQ(b.boots(), 2u);
    EXPECT_GT(quiet, 1500u);
    EXPECT_LE(quiet, 2000u);
    EXPECT_TRUE(has(": watchdog: no keeper request for " + std::to_string(quiet / HZ) + " s ***")) << out;
}

TEST_F(BoardTest, ShortPressRestartsAtTheReleaseLongPressRaisesTheRestoreRequest)
{
    EXPECT_NE(command("brdio restore").find("brdio: restore-default request 0 (none)"), std::string::npos);

    command("button hold 10s");
    EXPECT_TRUE(b.button().pressed());
    std::string seen = command("advance 10s");
    EXPECT_EQ(b.boots(), 1u);
    EXPECT_FALSE(b.button().pressed());
    // Held for 200 polls: the 181st and every later one announce it.
    size_t announced = b.kernel().count_in_log("#      << RESET TO DEFAULT >>\n");
    EXPECT_GE(announced, 19u);
    EXPECT_LE(announced, 21u);
    EXPECT_NE(seen.find("#      << RESET TO DEFAULT >>\r\n"), std::string::npos);
    // The button was let go at the last tick: the next poll sees it.
    EXPECT_NE(command("brdio restore").find("request 0"), std::string::npos);
    pass(5);
    EXPECT_NE(command("brdio restore").find("brdio: restore-default request 1 (a long press was released)"),
              std::string::npos);
    // The monitor has stopped: a short press no longer restarts the board.
    command("button hold 1s");
    command("advance 2s");
    EXPECT_EQ(b.boots(), 1u);

    EXPECT_NE(command("brdio restart").find(": restart request on /dev/brdio ***"), std::string::npos);
    EXPECT_EQ(b.boots(), 2u);
    command("button hold 1s");
    pass(50);
    EXPECT_EQ(b.boots(), 2u);
    pass(60);  // let go after 100 ticks: restarted at the next poll
    EXPECT_EQ(b.boots(), 3u);
    EXPECT_TRUE(has("board: *** restart after ")) << out;
    EXPECT_TRUE(has(": short press of the reset button ***")) << out;
    EXPECT_FALSE(b.button().pressed());
    EXPECT_FALSE(b.button().release_due());
}

TEST_F(BoardTest, TimeMovedOnAtOnceGoesOnInTheNewBootAfterARestart)
{
    pass(250);
    command("watchdog off");
    // With no request since tick 0, the restart comes at 2500 ticks.
    std::string seen = command("advance 60s");
    EXPECT_NE(seen.find("board: *** restart after 25.00 s"), std::string::npos) << seen;
    EXPECT_EQ(b.boots(), 2u);
    EXPECT_EQ(b.uptime(), KernelTime(250 + 6000 - 2500));
    EXPECT_NE(seen.find("since boot 2"), std::string::npos) << seen;
    // And then the board follows the real clock again, from there.
    pass(123);
    EXPECT_EQ(b.uptime(), KernelTime(250 + 6000 - 2500 + 123));
}

TEST_F(BoardTest, ClockFollowsTheRealTicksAndJumpsWhenNothingIsDue)
{
    // A due event is never further than the next brdio poll.
    ASSERT_TRUE(b.next_due());
    EXPECT_LE(*b.next_due(), real + Ticks(5));
    uint64_t total = 0;
    for (uint64_t step : {1, 7, 3, 250, 1, 1, 999, 13})
        pass(step), total += step;
    EXPECT_EQ(b.uptime(), KernelTime(total));  // computed from the real clock, not summed

    command("watchdog off");
    for (const char *m : {"zonelit", "wlandrv", "brdio", "tickguard"})
        command(std::string("rmmod ") + m);
    ASSERT_TRUE(b.kernel().modules().empty());
    EXPECT_FALSE(b.next_due());  // an idle board: nothing to wake up for
    pass(100000);
    EXPECT_EQ(b.uptime(), KernelTime(total + 100000));

    command("insmod tickguard");  // first check 1000 ticks after the load
    EXPECT_EQ(b.next_due(), real + Ticks(1000));
    command("advance 1s");
    EXPECT_EQ(b.next_due(), real + Ticks(900));
}

TEST_F(BoardTest, ARestartLetsTheButtonGoAndDropsItsRelease)
{
    command("button hold 10s");
    const LineInfo &button = row_of(sim::RESET_BUTTON_LINE);
    ASSERT_TRUE(b.lines()[button]);
    command("brdio restart");
    ASSERT_EQ(b.boots(), 2u);
    // The GPIO block comes up with every input high: released, nothing due.
    EXPECT_FALSE(b.button().pressed());
    EXPECT_FALSE(b.lines()[button]);
    EXPECT_FALSE(b.button().release_due());
    EXPECT_NE(command("button").find("reset button: released"), std::string::npos);
}

TEST_F(BoardTest, AnIdleBoardWakesUpForTheButtonsReleaseBeforeALaterTimer)
{
    command("watchdog off");
    for (const char *m : {"zonelit", "wlandrv", "brdio", "tickguard"})
        command(std::string("rmmod ") + m);
    ASSERT_FALSE(b.next_due());
    // No kernel timer left: the release is the next thing the board does.
    command("button hold 2s");
    EXPECT_EQ(b.next_due(), real + Ticks(200));
    EXPECT_EQ(b.next_event_in(), Ticks(200));
    pass(199);
    EXPECT_TRUE(b.button().pressed());
    pass(1);
    EXPECT_FALSE(b.button().pressed());
    EXPECT_FALSE(b.next_due());

    // With a kernel timer pending that comes later (tickguard's first check,
    // 1000 ticks after its load), the release still wakes the board at its
    // own time, and the timer at its own after it.
    command("insmod tickguard");
    command("button hold 2s");
    EXPECT_EQ(b.next_due(), real + Ticks(200));
    EXPECT_EQ(b.next_event_in(), Ticks(200));
    pass(200);
    EXPECT_FALSE(b.button().pressed());
    EXPECT_EQ(b.next_due(), real + Ticks(800));
}

// ---- the lines ----

// The checks beside the table catch a line whose trace id is another line's
// or a restart's, or one a value-change dump cannot hold, and a row that is
// not one GPIO line of its own.
TEST(LineTable, ChecksCatchIdsAndGpioLinesThatAreNotTheirOwn)
{
    const LineInfo button{"reset button",         "reset_button",   'b',
                          sim::RESET_BUTTON_LINE, LineKind::Button, "pressed"};
    auto led = [](char id, uint32_t mask) { return LineInfo{"LED", "led", id, mask, LineKind::Led, "lit"}; };
    struct Case {
        const char *what;
        std::vector<LineInfo> rows;
        bool ids_distinct, lines_distinct;
    } cases[] = {
        {"the board's own", {std::begin(BOARD_LINES), std::end(BOARD_LINES)}, true, true},
        {"an LED more, with an id and a line of its own",
         {button, led('d', 1u << 17), led('e', 1u << 19)},
         true,
         true},
        {"the first and the last id a dump takes", {led('!', 1u << 17), led('~', 1u << 18)}, true, true},
        {"another line's id", {button, led('b', 1u << 17)}, false, true},
        {"another line's id, not next to it", {led('d', 1u << 17), button, led('d', 1u << 18)}, false, true},
        {"the restart event's id", {button, led(board::RESTART_EVENT_ID, 1u << 17)}, false, true},
        {"the restart pulse's id", {led(board::RESTART_PULSE_ID, 1u << 17)}, false, true},
        {"a space for an id", {led(' ', 1u << 17)}, false, true},
        {"a character past the last", {led('\x7f', 1u << 17)}, false, true},
        {"another line's GPIO line", {button, led('d', sim::RESET_BUTTON_LINE)}, true, false},
        {"two GPIO lines in one row", {led('d', 3u << 17)}, true, false},
        {"no GPIO line", {led('d', 0)}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(board::trace_ids_distinct(c.rows), c.ids_distinct);
        EXPECT_EQ(board::gpio_lines_distinct(c.rows), c.lines_distinct);
    }
}

// The trace declares the table's lines in its order, each with its wire and
// its id, then the restart's event and pulse with theirs, no id twice; it
// starts with each line's value as the board has it, and tells a restart by
// the restart's ids.
TEST_F(BoardTest, TraceDeclaresTheTablesLinesAndTheRestartsWithTheirIds)
{
    test_support::TempDir dir;
    const std::string path = dir.path() + "/lines.vcd";
    command("button press");  // a line on, at the start, beside one lit and one dark
    const board::Lines at_start = b.lines();
    command("trace start " + path);
    command("advance 100ms");  // the changes of the start's own tick would make the start
    command("brdio restart");
    command("trace stop");
    std::ifstream file(path);
    std::stringstream in;
    in << file.rdbuf();

    std::vector<std::string> declared, start, changes;
    std::set<std::string> ids;
    std::string word;
    while (in >> word && word != "$enddefinitions")
        if (word == "$var") {
            std::string type, size, id, name;
            in >> type >> size >> id >> name;
            declared.push_back(type + " " + id + " " + name);
            EXPECT_TRUE(ids.insert(id).second) << "id " << id << " twice";
        }
    while (in >> word && word != "$dumpvars") {
    }
    while (in >> word && word != "$end")
        start.push_back(word);
    while (in >> word)
        if (word[0] == '0' || word[0] == '1')
            changes.push_back(word);

    auto id = [](char c) { return std::string(1, c); };
    std::vector<std::string> want_declared, want_start;
    for (const LineInfo &l : BOARD_LINES) {
        want_declared.push_back("wire " + id(l.id) + " " + l.wire_name());
        want_start.push_back((at_start[l] ? "1" : "0") + id(l.id));
    }
    want_declared.push_back("event " + id(board::RESTART_EVENT_ID) + " restart");
    want_declared.push_back("wire " + id(board::RESTART_PULSE_ID) + " " + board::RESTART_WIRE);
    want_start.push_back("0" + id(board::RESTART_PULSE_ID));
    EXPECT_EQ(declared, want_declared);
    EXPECT_EQ(start, want_start);
    // The restart: the button let go, its event and its pulse's rise and fall.
    EXPECT_EQ(changes, (std::vector<std::string>{
                           "0" + id(row_of(sim::RESET_BUTTON_LINE).id), "1" + id(board::RESTART_EVENT_ID),
                           "1" + id(board::RESTART_PULSE_ID), "0" + id(board::RESTART_PULSE_ID)}));
}

// The gpio command and the board's lines take an LED from the GPIO block as
// it drives it: set up and driven low it is lit, driven high dark; with its
// line given back, or made an input, it is off, whatever its latch holds.
TEST_F(BoardTest, GpioAndTheLinesShowAnLedAsTheGpioBlockDrivesIt)
{
    const LineInfo &dmz = row_of(sim::DMZ_LED_LINE);
    sim::Gpio &g = b.kernel().gpio();
    // As zonelit left them: the line taken, an output, driven low.
    const uint32_t line = dmz.mask, claim = g.peek(sim::GPIO_CLAIM), dir = g.peek(sim::GPIO_DIR),
                   data = g.peek(sim::GPIO_DATA);
    struct Case {
        const char *what;
        uint32_t claim, dir, data;
        const char *shown;
        bool on;
    } cases[] = {
        {"as booted", claim, dir, data, "DMZ LED (17) lit", true},
        {"driven high", claim, dir, data | line, "DMZ LED (17) dark", false},
        {"its line given back", claim | line, dir, data, "DMZ LED (17) off (line not set up)", false},
        {"an input", claim, dir & ~line, data, "DMZ LED (17) off (line not set up)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g.poke(sim::GPIO_CLAIM, c.claim);
        g.poke(sim::GPIO_DIR, c.dir);
        g.poke(sim::GPIO_DATA, c.data);
        command("advance 50ms");  // the board looks at its lines as its clock runs
        const std::string shown = command("gpio");
        EXPECT_NE(shown.find(std::string("   ") + c.shown + "   "), std::string::npos) << shown;
        EXPECT_EQ(b.lines()[dmz], c.on);
    }
}

// A board whose module directory also holds a module that breaks the
// kernel's rules: its load is a kernel panic, and the board restarts.
struct PanicTest : BoardTest {
    static inline std::unique_ptr<test_support::TempDir> dir;
    static void SetUpTestSuite()
    {
        dir = std::make_unique<test_support::TempDir>();
        for (auto &e : std::filesystem::directory_iterator(sim::Kernel::default_module_dir()))
            std::filesystem::create_symlink(e.path(), dir->path() + "/" + e.path().filename().string());
        std::filesystem::create_symlink(std::string(SIM_TEST_MODULE_DIR) + "/badtimer.so",
                                        dir->path() + "/badtimer.so");
        module_dir = dir->path();
    }
    static void TearDownTestSuite()
    {
        dir.reset();
        module_dir = sim::Kernel::default_module_dir();
    }
};

TEST_F(PanicTest, BrokenKernelRuleRestartsTheBoard)
{
    std::string seen = command("insmod badtimer");
    EXPECT_EQ(b.boots(), 2u);
    EXPECT_NE(seen.find("kernel self-check failed: timer added while already pending"), std::string::npos)
        << seen;
    EXPECT_FALSE(b.kernel().loaded("badtimer"));
    EXPECT_TRUE(b.kernel().loaded("brdio"));
}

// Over more than one block of 3 s each block says where it starts, the end
// is now, and a restart shows in its own row.
TEST_F(BoardTest, GpioHistoryLabelsItsBlocksAndMarksRestarts)
{
    command("advance 1s");
    command("button hold 200ms");
    command("advance 1s");  // a short press: a restart at the release's poll
    command("advance 3s");
    EXPECT_EQ(command("gpio history 5s"),
              "board time 0.01 s to 5.00 s, a column every 0.05 s; # pressed or lit, R a restart\r\n"
              "from 0.01 s:\r\n"
              "reset button (16) ____________________####____________________________________\r\n"
              "DMZ LED (17)      ############################################################\r\n"
              "WLAN LED (18)     ____________________________________________________________\r\n"
              "restart           ________________________R___________________________________\r\n"
              "\r\n"
              "from 3.01 s:\r\n"
              "reset button (16) ________________________________________\r\n"
              "DMZ LED (17)      ########################################\r\n"
              "WLAN LED (18)     ________________________________________\r\n"
              "restart           ________________________________________\r\n");
    // Asked for more than there is: as many full columns as fit.
    EXPECT_EQ(command("gpio history 10s"), command("gpio history 5s"));
    // A restart on the first tick of a column is that column's.
    command("brdio restart");  // at 5.00 s
    command("advance 2.49s");  // the columns now start at 4.50 s, 5.00 s, ...
    std::string rows = command("gpio history 3s");
    size_t row = rows.find("\r\nrestart           ");
    ASSERT_NE(row, std::string::npos) << rows;
    EXPECT_EQ(rows.substr(row + 20, 61), std::string(10, '_') + "R" + std::string(49, '_') + "\r") << rows;
}

// A long press is announced at every poll: more than the log holds. Every
// line logged is shown on the console as it comes, so the lines dropped are
// counted there.
TEST_F(BoardTest, KernelLogKeepsItsNewestLinesAndTheBootBeforeARestart)
{
    command("button hold 60s");
    ASSERT_EQ(b.kernel().log_dropped(), 0u);
    size_t logged = b.kernel().log().size();
    pass(60 * HZ + 10);
    logged += lines_in(take());
    const auto &log = b.kernel().log();
    size_t bytes = 0;
    for (const std::string &line : log)
        bytes += line.size();
    // 16 KiB, as the board's kernel keeps.
    EXPECT_LE(bytes, 16384u);
    EXPECT_GT(bytes, 16384u - 100);
    ASSERT_GT(logged, log.size());
    EXPECT_EQ(b.kernel().log_dropped(), logged - log.size());
    std::string dropped = "(" + std::to_string(logged - log.size()) + " older lines dropped";
    EXPECT_EQ(command("dmesg").find(dropped), 0u);
    // Its last lines: those alone, without the note.
    std::string tail;
    for (size_t i = log.size() - 3; i < log.size(); ++i)
        tail += log[i].substr(0, log[i].size() - 1) + "\r\n";
    EXPECT_EQ(command("dmesg 3"), tail);
    std::string last = log.back();

    // The cause of a restart survives it.
    command("brdio restart");
    ASSERT_EQ(b.boots(), 2u);
    std::string previous = command("dmesg --previous");
    EXPECT_NE(previous.find(dropped), std::string::npos) << previous;
    EXPECT_NE(previous.find(last.substr(0, last.size() - 1) + "\r\n"), std::string::npos);
    EXPECT_EQ(command("dmesg").find("board: boot 2"), 0u);
    EXPECT_EQ(command("dmesg").find("dropped"), std::string::npos);
}

TEST_F(BoardTest, ModuleDevicesAndHooksFromTheConsole)
{
    EXPECT_NE(command("gpio").find("DMZ LED (17) lit   WLAN LED (18) dark"), std::string::npos);
    command("wlan ready");
    pass(5);  // the next poll lights the LED
    EXPECT_NE(command("gpio").find("WLAN LED (18) lit"), std::string::npos);
    command("wlan blink");
    pass(5);
    EXPECT_FALSE(b.kernel().gpio().led_lit(sim::WLAN_LED_LINE));
    pass(5);
    EXPECT_TRUE(b.kernel().gpio().led_lit(sim::WLAN_LED_LINE));

    EXPECT_NE(command("rmmod tickguard").find("watchdog off first"), std::string::npos);
    command("watchdog off");
    EXPECT_NE(command("rmmod tickguard").find("rmmod: tickguard unloaded"), std::string::npos);
    EXPECT_NE(command("watchdog ping").find("watchdog ping: cannot open /dev/watchdog"), std::string::npos);
    EXPECT_NE(command("watchdog on").find("watchdog on: cannot open /dev/watchdog"), std::string::npos);
    command("insmod tickguard");
    EXPECT_NE(command("watchdog ping").find("watchdog: one request sent"), std::string::npos);

    command("rmmod wlandrv");
    EXPECT_NE(command("wlan blink").find("wlan blink: the wireless driver (wlandrv) is not loaded"),
              std::string::npos);
    command("rmmod brdio");
    EXPECT_NE(command("brdio restore").find("no such node (brdio is not loaded)"), std::string::npos);
    EXPECT_NE(command("lsmod").find("tickguard"), std::string::npos);
    std::string log = command("dmesg 2");
    EXPECT_EQ(lines_in(log), 2u);
}

// Whether the radio is ready is brdio's word alone: a reload of brdio forgets
// it, and the WLAN LED stays dark, blinks and all, until the driver says so again.
TEST_F(BoardTest, AReloadOfBrdioForgetsTheRadioWasReady)
{
    command("wlan ready");
    pass(5);
    ASSERT_TRUE(b.kernel().gpio().led_lit(sim::WLAN_LED_LINE));
    const std::pair<const char *, const char *> reload[] = {
        {"rmmod wlandrv", "rmmod: wlandrv unloaded"},     {"rmmod brdio", "rmmod: brdio unloaded"},
        {"insmod brdio", "insmod: brdio loaded"},         {"insmod wlandrv", "insmod: wlandrv loaded"},
        {"wlan blink", "wlan: one blink asked of brdio"},
    };
    for (auto [line, said] : reload)
        EXPECT_NE(command(line).find(said), std::string::npos) << line;
    pass(50);
    EXPECT_FALSE(b.kernel().gpio().led_lit(sim::WLAN_LED_LINE));
    command("wlan ready");
    pass(5);
    EXPECT_TRUE(b.kernel().gpio().led_lit(sim::WLAN_LED_LINE));
}

// Each line is drawn from the change in force at the window's start: the DMZ
// LED, lit at the boot more than the history's length before, holds through
// the window, and the WLAN LED lights within it.
TEST_F(BoardTest, GpioHistoryDrawsTheChangeInForceAtTheWindowsStart)
{
    command("advance 2h");
    command("wlan ready");
    command("advance 1s");
    std::string rows =
        "board time 7198.01 s to 7201.00 s, a column every 0.05 s; # pressed or lit, R a restart\r\n";
    rows += "reset button (16) " + std::string(60, '_') + "\r\n";
    rows += "DMZ LED (17)      " + std::string(60, '#') + "\r\n";
    rows += "WLAN LED (18)     " + std::string(41, '_') + std::string(19, '#') + "\r\n";
    rows += "restart           " + std::string(60, '_') + "\r\n";
    EXPECT_EQ(command("gpio history 3s"), rows);
}

// A column is marked when the line was on for most of its five ticks: a press
// from the start of a column on ends one, two or three ticks into its third
// column, and the ticks are counted from the column's start, not from the
// press.
struct HeldPress {
    const char *hold;
    long marked;  // two whole columns, then the third or not
};
struct GpioHistoryColumns : BoardTest, ::testing::WithParamInterface<HeldPress> {};

TEST_P(GpioHistoryColumns, MarkedByTheTicksTheLineWasOnInThem)
{
    command("advance 1s");
    command(std::string("button hold ") + GetParam().hold);
    command("advance 990ms");  // the columns end with the tick now: the press starts one
    std::string history = command("gpio history 3s");
    size_t row = history.find("reset button (16) ");
    ASSERT_NE(row, std::string::npos) << history;
    std::string marks = history.substr(row + 18, history.find('\r', row) - row - 18);
    size_t first = marks.find('#');
    EXPECT_EQ(std::count(marks.begin(), marks.end(), '#'), GetParam().marked) << marks;
    EXPECT_EQ(long(marks.find_first_not_of('#', first) - first), GetParam().marked) << marks;
}

INSTANTIATE_TEST_SUITE_P(BoardTest, GpioHistoryColumns,
                         ::testing::Values(HeldPress{"110ms", 2}, HeldPress{"120ms", 2},
                                           HeldPress{"130ms", 3}),
                         [](const auto &info) { return std::string("held_") + info.param.hold; });

TEST_F(BoardTest, KernelMessagesStartOnAFreshRowBehindAPrompt)
{
    console.request("watchdog off\n");  // after the reply the shell shows a prompt
    take();
    pass(2500);
    std::string seen = take();
    EXPECT_EQ(seen.substr(0, 2), "\r\n") << board::printable(seen);
    EXPECT_NE(
        seen.find("\r\n[   25.00] <<< Softwrae Watchdog >>> : Restarting system.\r\n[   25.00] board: ***"),
        std::string::npos)
        << board::printable(seen);
    // Output of a command comes after the newline of the Enter that sent it.
    EXPECT_EQ(command("uptime").substr(0, 3), "up ");
}

}  // namespace
