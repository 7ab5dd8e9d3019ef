// The whole: the launcher, the board and the board's tarvex in a tmux window,
// read back as the operator sees it. The window runs the launcher from a
// shell that afterwards prints the launcher's exit status and whether the
// terminal's settings are what they were before.
//
// BOARD_E2E_FLAVOUR=mips runs the same with the board as shipped: --mips, the
// board's MIPS module objects and the board build's MIPS tarvex under qemu
// (failing when that program is not built: these tests must not pass unrun).
#include "harness.h"
#include "tmux.h"

#include "cannot_run.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#ifndef BOARD_PROGRAM
#error "BOARD_PROGRAM: the launcher"
#endif
#ifndef BOARD_MIPS_TARVEX
#error "BOARD_MIPS_TARVEX: the board build's MIPS tarvex, which the launcher runs with --mips"
#endif

namespace {

using namespace harness;

std::string shell_quoted(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class Board : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_fuse())
            SKIP_OR_FAIL_IN_CI("/dev/fuse is not available");
        if (!have_tmux())
            SKIP_OR_FAIL_IN_CI("tmux is not installed");
        std::string launcher = shell_quoted(BOARD_PROGRAM);
        if (mips) {
            if (access(BOARD_MIPS_TARVEX, X_OK) != 0)
                GTEST_FAIL() << BOARD_MIPS_TARVEX
                             << " is not built (./scripts/target build; ./scripts/test builds it)";
            launcher += " --mips";
        }
        std::string script =
            "before=$(stty -g); " + launcher +
            "; st=$?; if [ \"$(stty -g)\" = \"$before\" ]; then t=restored; else t=changed; fi; "
            "echo \"[status $st, terminal $t]\"; exec sleep 100000";
        win = std::make_unique<TmuxWindow>(
            dir.path(), "env BOARD_RUN_DIR=" + shell_quoted(run_dir()) + " sh -c " + shell_quoted(script),
            100, 40);
        ASSERT_TRUE(win->started());
        ASSERT_TRUE(wait_for("kcmd>")) << win->history();
    }
    void TearDown() override { win.reset(); }

    std::string run_dir() const { return dir.path() + "/run"; }

    // The console's process: the one that runs in the run directory. Its
    // program and arguments.
    struct Process {
        std::string exe;
        std::vector<std::string> argv;
    };
    static std::optional<Process> console_process(const std::string &in_dir)
    {
        std::error_code ec;
        auto wanted = std::filesystem::canonical(in_dir, ec);
        for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
            std::string pid = entry.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code e;
            if (std::filesystem::read_symlink(entry.path() / "cwd", e) != wanted || e)
                continue;
            Process p;
            p.exe = std::filesystem::read_symlink(entry.path() / "exe", e).string();
            std::ifstream f(entry.path() / "cmdline");
            for (std::string a; std::getline(f, a, '\0');)
                p.argv.push_back(a);
            return p;
        }
        return std::nullopt;
    }

    const bool mips = [] {
        const char *flavour = getenv("BOARD_E2E_FLAVOUR");
        return flavour && std::string(flavour) == "mips";
    }();

    // Waits until the window (with what scrolled off it) shows `text`.
    bool wait_for(const std::string &text, size_t times = 1)
    {
        auto deadline = std::chrono::steady_clock::now() + kDeadline;
        for (;;) {
            std::string shown = win->history();
            size_t n = 0;
            for (size_t at = 0; (at = shown.find(text, at)) != std::string::npos; at += text.size())
                ++n;
            if (n >= times)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
    }
    // A line typed and entered; waits for the prompt after it.
    void enter(const std::string &line)
    {
        size_t prompts = count("kcmd>");
        win->type(line);
        win->key("Enter");
        ASSERT_TRUE(wait_for("kcmd>", prompts + 1)) << win->history();
    }
    size_t count(const std::string &text)
    {
        std::string shown = win->history();
        size_t n = 0;
        for (size_t at = 0; (at = shown.find(text, at)) != std::string::npos; at += text.size())
            ++n;
        return n;
    }
    // The window's last rows that hold anything, and the cursor's column.
    std::string tail(size_t rows)
    {
        std::string s = win->screen();
        size_t at_cursor = s.rfind("cursor ");
        std::string cursor = s.substr(at_cursor, s.find(',', at_cursor) - at_cursor);
        s.erase(at_cursor);
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        size_t at = s.size();
        for (size_t i = 0; i < rows && at != std::string::npos && at > 0; ++i)
            at = s.rfind('\n', at - 1);
        return (at == std::string::npos ? s : s.substr(at + 1)) + "\n" + cursor;
    }
    // Waits until the window's last rows and cursor are `expected`.
    void expect_tail(const std::string &expected, size_t rows)
    {
        auto deadline = std::chrono::steady_clock::now() + kDeadline;
        std::string now;
        while ((now = tail(rows)) != expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(now, expected) << win->history();
    }

    TempDir dir;
    std::unique_ptr<TmuxWindow> win;
};

// The console is the flavour's own: this machine's tarvex, or with --mips the
// board build's MIPS tarvex under qemu on a CPU that traps what the board's
// lacks, which the launcher names beside the module objects.
TEST_F(Board, ConsoleIsTheFlavoursOwnTarvex)
{
    auto console = console_process(run_dir());
    ASSERT_TRUE(console) << "no process runs in " << run_dir();
    std::string exe = std::filesystem::path(console->exe).filename();
    if (!mips) {
        EXPECT_EQ(exe, "tarvex");
        return;
    }
    EXPECT_EQ(exe, "qemu-mips-static");
    std::string args;
    for (const std::string &a : console->argv)
        args += " " + a;
    EXPECT_NE(std::find(console->argv.begin(), console->argv.end(), BOARD_MIPS_TARVEX), console->argv.end())
        << "the board build's MIPS tarvex runs; the console runs" << args;
    auto cpu = std::find(console->argv.begin(), console->argv.end(), "-cpu");
    EXPECT_TRUE(cpu != console->argv.end() && cpu + 1 != console->argv.end() && cpu[1] == BOARD_QEMU_CPU)
        << "on the CPU " << BOARD_QEMU_CPU << "; the console runs" << args;
    EXPECT_TRUE(wait_for("board: console: ")) << win->history();
    std::string shown = win->history();
    for (std::string part : {"qemu-mips-static", "board_tarvex", "mips-modules/modules"})
        EXPECT_NE(shown.find(part), std::string::npos) << part << " named in " << shown;
}

TEST_F(Board, CompletionAndHelpRoundTripsOnTheScreen)
{
    // A unique completion: the line redrawn in place, the cursor after it.
    win->type("ins");
    win->key("Tab");
    expect_tail("kcmd> insmod\ncursor 13", 1);
    win->type("zoned");
    win->key("Tab");
    expect_tail("kcmd> insmod zonedark\ncursor 22", 1);
    win->key("Enter");
    ASSERT_TRUE(wait_for("insmod: zonedark loaded"));

    // Several fit: listed on a row of their own, the line handed back below.
    win->type("w");
    win->key("Tab");
    expect_tail("kcmd> w\nwlan  watchdog\nkcmd> w\ncursor 7", 3);

    // Help: the entries of the command with their help, and the line back
    // for further editing.
    win->type("atchdog ");
    win->type("?");
    expect_tail("kcmd> watchdog\n"
                "  watchdog                     the /dev/watchdog keeper: its state\n"
                "  watchdog on                  start the keeper (a request every 5 s)\n"
                "  watchdog off                 stop the keeper\n"
                "  watchdog ping                send one request now\n"
                "kcmd> watchdog\n"
                "cursor 15",
                6);
    win->type("p");
    win->key("Tab");
    expect_tail("kcmd> watchdog ping\ncursor 20", 1);
    win->key("Enter");
    ASSERT_TRUE(wait_for("watchdog: one request sent")) << win->history();
}

TEST_F(Board, LongPressRaisesTheRestoreRequestReadThroughBrdio)
{
    enter("brdio restore");
    EXPECT_TRUE(wait_for("brdio: restore-default request 0 (none)"));
    enter("button hold 10s");
    // The button is let go 10 s after the press; the next poll sees it.
    enter("advance 11s");
    EXPECT_TRUE(wait_for("#      << RESET TO DEFAULT >>", 19)) << win->history();
    enter("brdio restore");
    EXPECT_TRUE(wait_for("brdio: restore-default request 1 (a long press was released)")) << win->history();
    enter("uptime");
    EXPECT_TRUE(wait_for("since boot 1")) << win->history();
}

TEST_F(Board, WatchdogRestartsTheBoardWhenTheKeeperStops)
{
    enter("watchdog off");
    enter("advance 20s");
    EXPECT_TRUE(wait_for("<<< Softwrae Watchdog >>> : Restarting system.")) << win->history();
    EXPECT_TRUE(wait_for("watchdog: no keeper request for 2")) << win->history();
    EXPECT_TRUE(wait_for("board: boot 2")) << win->history();
    // The session goes on, on the new boot, with the keeper running again.
    enter("watchdog");
    EXPECT_TRUE(wait_for("watchdog keeper: on")) << win->history();
    enter("uptime");
    EXPECT_TRUE(wait_for("since boot 2")) << win->history();
}

TEST_F(Board, ExitLeavesEverythingAsItWas)
{
    enter("lsmod");
    win->type("exit");
    win->key("Enter");
    EXPECT_TRUE(wait_for("[status 0, terminal restored]")) << win->history();
    EXPECT_NE(access((run_dir() + "/proc").c_str(), F_OK), 0);
}

// A move of the clock far ahead shows how far it got, and Ctrl-C stops it,
// not the session, nor the board: no module code cut off on the way, which
// would fail a kernel self-check and restart it.
TEST_F(Board, LongAdvanceShowsProgressAndCtrlCStopsIt)
{
    size_t prompts = count("kcmd>");
    win->type("advance 100000h");
    win->key("Enter");
    ASSERT_TRUE(wait_for("of 360000000.00 s (Ctrl-C stops it)")) << win->history();
    win->key("C-c");
    EXPECT_TRUE(wait_for("advance: interrupted after ")) << win->history();
    ASSERT_TRUE(wait_for("kcmd>", prompts + 1)) << win->history();
    EXPECT_EQ(count("restart after"), 0u) << win->history();
    enter("uptime");
    EXPECT_TRUE(wait_for("since boot 1")) << win->history();
    EXPECT_EQ(count("[status"), 0u) << win->history();
}

// TAB completion leaves a blank behind the word: the console still leaves.
TEST_F(Board, ExitCompletedByTabLeavesToo)
{
    win->type("ex");
    win->key("Tab");
    EXPECT_TRUE(wait_for("kcmd> exit")) << win->history();
    win->key("Enter");
    EXPECT_TRUE(wait_for("[status 0, terminal restored]")) << win->history();
    EXPECT_NE(access((run_dir() + "/proc").c_str(), F_OK), 0);
}

TEST_F(Board, BoardDyingUnderARunningConsole)
{
    pid_t server = -1;
    std::ifstream(run_dir() + "/board.pid") >> server;
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGKILL), 0);
    // The session ends with the board, at once, saying why.
    ASSERT_TRUE(wait_for(
        "board: the simulated board stopped (killed by signal 9 (Killed)): the console session ends"))
        << win->history();
    EXPECT_TRUE(wait_for("[status 1, terminal restored]")) << win->history();
    EXPECT_NE(access((run_dir() + "/proc").c_str(), F_OK), 0);
}

}  // namespace
