// The board and its kernel console driven step by step on a clock the test
// moves: the boot script, restarts, the user space's events, the commands,
// completion and help, and bad input.
#include "session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using board::Board;
using board::HZ;
using board::KernelConsole;

// Counts the lines of console output and checks that nothing but text, line
// ends and the bell reaches the terminal.
size_t lines_in(const std::string &out)
{
    size_t n = 0, start = 0;
    for (size_t at; (at = out.find("\r\n", start)) != std::string::npos; start = at + 2)
        n += at > start;
    return n;
}

bool only_text(const std::string &out)
{
    for (unsigned char c : out)
        if ((c < 0x20 || c >= 0x7f) && c != '\r' && c != '\n' && c != '\a')
            return false;
    return true;
}

struct BoardTest : ::testing::Test {
    static inline std::string module_dir = sim::Kernel::default_module_dir();
    uint64_t real = 1000;  // the host's tick count: any origin
    std::string out;       // what the console terminal received
    board::Session session{options()};
    Board &b = session.board();
    KernelConsole &console = session.console();

    board::SessionOptions options()
    {
        board::SessionOptions o;
        o.board.module_dir = module_dir;
        o.board.real_ticks = [this] { return real; };
        o.board.console = [this](std::string_view bytes) { out += bytes; };
        return o;
    }

    std::string take()
    {
        std::string s;
        s.swap(out);
        return s;
    }
    // One line from the line editor, as the shell writes it; the console
    // output it caused.
    std::string command(const std::string &line)
    {
        take();
        EXPECT_EQ(console.request(line + "\n"), "kcmd>") << line;
        return take();
    }
    // The real clock moves on, and the board's loop catches up.
    void pass(uint64_t ticks)
    {
        real += ticks;
        b.catch_up();
    }
    bool has(const std::string &text) const { return out.find(text) != std::string::npos; }
};

// ---- boot and restarts ----

TEST_F(BoardTest, BootScriptLoadsTheModulesStartsTheKeeperAndLightsTheZoneLed)
{
    EXPECT_EQ(b.kernel().modules(), (std::vector<std::string>{"brdio", "tickguard", "wlandrv", "zonelit"}));
    EXPECT_TRUE(b.keeper_running());
    EXPECT_EQ(b.kernel().use_count("tickguard"), 1);  // the keeper holds the device open
    EXPECT_TRUE(b.kernel().gpio().led_lit(sim::DMZ_LED_LINE));
    EXPECT_FALSE(b.kernel().gpio().led_lit(sim::WLAN_LED_LINE));
    EXPECT_EQ(b.boots(), 1u);
    EXPECT_EQ(b.uptime(), 0u);
    // The boot is told on the console and kept in the kernel log.
    EXPECT_TRUE(has("board: boot 1\r\n")) << out;
    EXPECT_EQ(b.kernel().log().back(), "board: up: brdio tickguard wlandrv zonelit; watchdog keeper on\n");
}

TEST_F(BoardTest, KeeperKeepsTheBoardUpAndItsStopEndsInARestartAndABoot)
{
    for (int i = 0; i < 60; ++i)
        pass(HZ);  // a minute
    EXPECT_EQ(b.boots(), 1u);
    EXPECT_EQ(b.uptime(), 60 * HZ);

    uint64_t last_request = *b.keeper_due() - board::KEEPER_PERIOD;
    command("watchdog off");
    EXPECT_EQ(b.kernel().use_count("tickguard"), 0);
    command("insmod zonedark");  // the DMZ LED goes dark until the restart
    uint64_t before = 0;
    while (b.boots() == 1 && b.uptime() < 30 * HZ + last_request) {
        before = b.uptime();
        pass(1);
    }
    ASSERT_EQ(b.boots(), 2u);
    // The fourth check after the last request: more than 15 s, at most 20 s.
    EXPECT_GT(before + 1 - last_request, 1500u);
    EXPECT_LE(before + 1 - last_request, 2000u);
    size_t told = out.find("<<< Softwrae Watchdog >>> : Restarting system.\r\n");
    size_t restart = out.find("board: *** restart after ");
    size_t booted = out.find("board: boot 2\r\n");
    EXPECT_TRUE(told < restart && restart < booted) << out;
    // Said in the operator's terms: how long the keeper was silent.
    EXPECT_TRUE(has(": watchdog: no keeper request for " + std::to_string((before + 1 - last_request) / HZ) +
                    " s ***"))
        << out;

    // The new boot: the clock from 0, modules loaded afresh without their
    // unload (zonedark is gone, the zone LED lit again), the keeper back.
    EXPECT_EQ(b.uptime(), 0u);
    EXPECT_FALSE(b.kernel().loaded("zonedark"));
    EXPECT_TRUE(b.kernel().gpio().led_lit(sim::DMZ_LED_LINE));
    EXPECT_TRUE(b.keeper_running());
    EXPECT_EQ(b.kernel().log().front(), "board: boot 2\n");
}

TEST_F(BoardTest, ShortPressRestartsAtTheReleaseLongPressRaisesTheRestoreRequest)
{
    EXPECT_NE(command("brdio restore").find("brdio: restore-default request 0 (none)"), std::string::npos);

    command("button hold 10s");
    EXPECT_TRUE(b.button_pressed());
    std::string seen = command("advance 10s");
    EXPECT_EQ(b.boots(), 1u);
    EXPECT_FALSE(b.button_pressed());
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
    EXPECT_FALSE(b.button_pressed());
    EXPECT_FALSE(b.button_release_due());
}

TEST_F(BoardTest, TimeMovedOnAtOnceGoesOnInTheNewBootAfterARestart)
{
    pass(250);
    command("watchdog off");
    // With no request since tick 0, the restart comes at 2500 ticks.
    std::string seen = command("advance 60s");
    EXPECT_NE(seen.find("board: *** restart after 25.00 s"), std::string::npos) << seen;
    EXPECT_EQ(b.boots(), 2u);
    EXPECT_EQ(b.uptime(), 250 + 6000 - 2500u);
    EXPECT_NE(seen.find("since boot 2"), std::string::npos) << seen;
    // And then the board follows the real clock again, from there.
    pass(123);
    EXPECT_EQ(b.uptime(), 250 + 6000 - 2500 + 123u);
}

TEST_F(BoardTest, ClockFollowsTheRealTicksAndJumpsWhenNothingIsDue)
{
    // A due event is never further than the next brdio poll.
    ASSERT_TRUE(b.next_due());
    EXPECT_LE(*b.next_due(), real + 5);
    uint64_t total = 0;
    for (uint64_t step : {1, 7, 3, 250, 1, 1, 999, 13})
        pass(step), total += step;
    EXPECT_EQ(b.uptime(), total);  // computed from the real clock, not summed

    command("watchdog off");
    for (const char *m : {"zonelit", "wlandrv", "brdio", "tickguard"})
        command(std::string("rmmod ") + m);
    ASSERT_TRUE(b.kernel().modules().empty());
    EXPECT_FALSE(b.next_due());  // an idle board: nothing to wake up for
    pass(100000);
    EXPECT_EQ(b.uptime(), total + 100000);

    command("insmod tickguard");  // first check 1000 ticks after the load
    EXPECT_EQ(b.next_due(), real + 1000);
    command("advance 1s");
    EXPECT_EQ(b.next_due(), real + 900);
}

// A board whose module directory also holds a module that breaks the
// kernel's rules: its load is a kernel panic, and the board restarts.
struct PanicTest : BoardTest {
    static std::string dir() { return ::testing::TempDir() + "board-modules-" + std::to_string(getpid()); }
    static void SetUpTestSuite()
    {
        std::filesystem::create_directories(dir());
        for (auto &e : std::filesystem::directory_iterator(sim::Kernel::default_module_dir()))
            std::filesystem::create_symlink(e.path(), dir() + "/" + e.path().filename().string());
        std::filesystem::create_symlink(std::string(SIM_TEST_MODULE_DIR) + "/badtimer.so",
                                        dir() + "/badtimer.so");
        module_dir = dir();
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir(), ec);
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
    EXPECT_LE(bytes, board::LOG_BYTES);
    EXPECT_GT(bytes, board::LOG_BYTES - 100);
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

// ---- the kernel console ----

TEST_F(BoardTest, OpeningRequestGetsThePromptAndEveryReplyFitsOneRead)
{
    take();
    EXPECT_EQ(console.request(std::string_view("\n\0", 2)), "kcmd>");
    EXPECT_NE(take().find("? lists the commands"), std::string::npos);
    // A completion of a full line still fits the shell's one read of 256.
    std::string reply = console.request("insmod " + std::string(247, 'x') + "\t\n");
    EXPECT_LE(reply.size(), board::MAX_REPLY);
    EXPECT_EQ(reply.substr(0, 6), "kcmd>\t");
    // A one-shot command: the words with a blank after each, no newline.
    take();
    EXPECT_EQ(console.request("uptime "), "kcmd>");
    EXPECT_NE(take().find("up 0.00 s (0 ticks) since boot 1"), std::string::npos);
}

TEST_F(BoardTest, CompletionAsTheOperatorSeesIt)
{
    struct Case {
        std::string typed, handed_back, listed;
        bool bell;
    };
    const Case cases[] = {
        {"ins", "insmod ", "", false},
        {"  ins", "  insmod ", "", false},  // the operator's spacing is kept
        {"b", "b", "button  brdio", false},
        {"w", "w", "wlan  watchdog", false},
        {"watchdog o", "watchdog o", "on  off", false},
        {"watchdog of", "watchdog off ", "", false},
        {"button h", "button hold ", "", false},
        {"brdio re", "brdio rest", "", false},          // the common part of restart and restore
        {"insmod zon", "insmod zonedark ", "", false},  // zonelit is loaded already
        {"rmmod zon", "rmmod zonelit ", "", false},
        {"lsmod ", "lsmod ", "", true},
        {"xyz", "xyz", "", true},
        {"insmod brdio ", "insmod brdio ", "", true},
        {"button zz", "button zz", "", true},
    };
    for (const Case &c : cases) {
        take();
        EXPECT_EQ(console.request(c.typed + "\t\n"), "kcmd>\t" + c.handed_back) << c.typed;
        std::string seen = take();
        EXPECT_EQ(seen.find('\a') != std::string::npos, c.bell) << c.typed;
        if (c.listed.empty())
            EXPECT_EQ(lines_in(seen), 0u) << c.typed << ": " << seen;
        else  // on a row of its own below the typed line
            EXPECT_EQ(seen, "\r\n" + c.listed + "\r\n") << c.typed;
    }
    // The candidates follow the board: once zonelit is unloaded it is offered
    // for loading and no longer for unloading.
    command("rmmod zonelit");
    EXPECT_EQ(console.request("insmod zonel\t\n"), "kcmd>\tinsmod zonelit ");
    EXPECT_EQ(console.request("rmmod zonel\t\n"), "kcmd>\trmmod zonel");
}

TEST_F(BoardTest, HelpListsWhatFitsAndHandsTheLineBack)
{
    struct Case {
        std::string typed;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"",
         {"  help ", "  insmod <module> ", "  button [press|release|hold] ", "  advance <time> ", "  exit "}},
        {"w", {"  wlan ready|blink ", "  watchdog [on|off|ping] "}},
        {"button ", {"  button ", "  button press ", "  button release ", "  button hold <time> "}},
        {"button h", {"  button hold <time> "}},
        {"insmod ", {"  insmod <module> ", "  <module>: zonedark"}},
        {"advance ", {"  advance <time> ", "<time>: 500ms, 10s"}},
        {"nope", {"no command starts with 'nope'"}},
        {"nope ", {"unknown command 'nope'"}},
        {"wlan z", {"wlan: nothing starts with 'z'"}},
    };
    for (const Case &c : cases) {
        take();
        EXPECT_EQ(console.request(c.typed + "?\n"), "kcmd>\t" + c.typed) << c.typed;
        std::string seen = take();
        for (const std::string &s : c.shown)
            EXPECT_NE(seen.find(s), std::string::npos) << "'" << c.typed << "' should show '" << s << "':\n"
                                                       << seen;
        EXPECT_TRUE(only_text(seen));
    }
    take();
    console.request("w?\n");
    EXPECT_EQ(lines_in(take()), 2u);  // wlan and watchdog, nothing else
}

TEST_F(BoardTest, EveryCommandOfTheTableIsOfferedHelpedAndRuns)
{
    take();
    console.request("?\n");
    std::string listed = take();
    for (const std::string &path : board::command_paths()) {
        std::string name = path.substr(0, path.find(' '));
        // Offered by completion from its first two letters: completed, or
        // taken further towards it, or listed with its siblings.
        take();
        std::string text = console.request(name.substr(0, 2) + "\t\n").substr(6);
        std::string seen = take();
        EXPECT_TRUE(text == name + " " || (name.rfind(text, 0) == 0 && text.size() > 2) ||
                    seen.find(name) != std::string::npos)
            << path << ": " << text << " / " << seen;
        EXPECT_NE(listed.find("  " + name), std::string::npos) << path;
        // And it runs: with an argument of the kind its parameter asks for.
        std::string line = path;
        for (auto [param, arg] : {std::pair{"<module>", "zonedark"},
                                  {"[<time>]", "1s"},
                                  {"<time>", "1s"},
                                  {"<file>", "/dev/null"},
                                  {"[--previous] [<lines>]", "--previous 1"}})
            if (size_t at = line.find(param); at != std::string::npos)
                line.replace(at, std::string(param).size(), arg);
        if (line.find('|') != std::string::npos || line == "exit")
            continue;  // groups are run through their subcommands
        std::string seen_run = command(line);
        EXPECT_EQ(seen_run.find("unknown"), std::string::npos) << line << ": " << seen_run;
        EXPECT_EQ(seen_run.find("usage"), std::string::npos) << line << ": " << seen_run;
        EXPECT_GE(lines_in(seen_run), 1u) << line;
    }
}

TEST_F(BoardTest, BadInputGetsOneLineAndTheBoardGoesOn)
{
    const std::string bad[] = {
        "foo",
        std::string("\x01\x02\x1b[2J\xff", 7),
        std::string("ls\0mod", 6),
        "insmod",
        "insmod a b",
        "insmod ../../etc/passwd",
        "insmod nosuch",
        "insmod brdio",  // loaded already
        "rmmod nosuch",
        "rmmod brdio",      // wlandrv uses it
        "rmmod tickguard",  // the keeper holds it open
        "lsmod now",
        "dmesg x",
        "dmesg 99999999",
        "dmesg -1",
        "button",
        "button hold",
        "button hold 1.5.5s",
        "button hold 2h",
        "button push",
        "wlan",
        "wlan ready now",
        "brdio",
        "brdio reboot",
        "watchdog of",
        "advance",
        "advance 0",
        "advance 0s",
        "advance -1s",
        "advance 1e3",
        "advance 99999999999999s",
        "advance 2h",
        "uptime please",
        "exit now",
        std::string(300, '\xff'),
    };
    for (const std::string &line : bad) {
        for (const std::string &request : {line + "\n", line + " "}) {
            take();
            std::string reply = console.request(request);
            std::string seen = take();
            EXPECT_EQ(reply, "kcmd>") << board::printable(request);
            EXPECT_EQ(lines_in(seen), 1u) << board::printable(request) << ":\n" << seen;
            EXPECT_TRUE(only_text(seen)) << board::printable(seen);
        }
    }
    // A request far longer than the shell ever writes.
    take();
    EXPECT_EQ(console.request(std::string(100000, 'a') + "\t\n"), "kcmd>\t");
    EXPECT_EQ(lines_in(take()), 1u);
    EXPECT_EQ(b.boots(), 1u);
    EXPECT_EQ(b.kernel().modules().size(), 4u);
    EXPECT_NE(command("uptime").find("since boot 1"), std::string::npos);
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

// ---- times ----

TEST(ParseTime, UnitsRoundingAndLimits)
{
    const std::pair<const char *, uint64_t> good[] = {
        {"10s", 1000}, {"500ms", 50}, {"2.5s", 250}, {"3m", 18000}, {"1h", 360000}, {"250t", 250},
        {"7", 700},    {"15ms", 2},   {"0.001s", 1}, {".5s", 50},   {"1.", 100},
    };
    for (auto [text, ticks] : good)
        EXPECT_EQ(board::parse_time(text, board::MAX_TIME), ticks) << text;
    for (const char *text : {"", "s", "1x", "-1", "1..2", "0", "0s", "0.000t", "2h", "1e3", "9999999999999",
                             "1 s", "10S", "."}) {
        std::string why;
        EXPECT_FALSE(board::parse_time(text, board::MAX_TIME, &why)) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
}

}  // namespace
