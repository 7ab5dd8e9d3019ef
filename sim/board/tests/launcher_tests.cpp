// The launcher's ways out, in a pseudo-terminal: Ctrl-C (SIGINT) at the
// launcher, a crash of the shell while it holds the terminal in per-key mode,
// end of input, and one-shot commands. After each, the terminal is as it was,
// the board is gone and its file unmounted.
#include "launcher/console_program.hpp"
#include "harness.h"
#include "tmux.h"

#include "cannot_run.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#ifndef BOARD_PROGRAM
#error "BOARD_PROGRAM: the launcher"
#endif

namespace {

using namespace harness;

bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

struct Launcher : ::testing::Test {
    TempDir dir;
    std::string run_dir() const { return dir.path() + "/run"; }
    termios before{};
    std::unique_ptr<PtyProgram> board;
    pid_t server = -1;

    void SetUp() override
    {
        if (!have_fuse())
            SKIP_OR_FAIL_IN_CI("/dev/fuse is not available");
    }

    // Starts the launcher in a terminal whose settings are noted first, and
    // waits for the console's prompt.
    void start(std::vector<std::string> options = {})
    {
        PtyProgram::Options o;
        o.argv = {BOARD_PROGRAM};
        o.argv.insert(o.argv.end(), options.begin(), options.end());
        o.env.push_back("BOARD_RUN_DIR=" + run_dir());
        o.adjust = [this](termios &t) {
            t.c_lflag |= ECHOCTL;  // something to tell a restored terminal by
            t.c_cc[VERASE] = 0x08;
            before = t;
        };
        board = std::make_unique<PtyProgram>(o);
        ASSERT_TRUE(board->wait_output_ends("kcmd> ")) << visible(board->pending());
        std::ifstream(run_dir() + "/board.pid") >> server;
        ASSERT_TRUE(alive(server));
        ASSERT_TRUE(mounted());
    }

    // The line editor has the terminal in per-key mode (it shows the prompt
    // after switching).
    bool per_key_mode()
    {
        auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (board->attributes().c_lflag & ICANON)
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            else
                std::this_thread::sleep_for(10ms);
        return true;
    }

    pid_t shell() const
    {
        for (pid_t c : children_of(board->pid()))
            if (c != server)
                return c;
        return -1;
    }

    bool mounted() const
    {
        struct stat here, up;
        return stat((run_dir() + "/proc").c_str(), &here) == 0 && stat(run_dir().c_str(), &up) == 0 &&
               here.st_dev != up.st_dev;
    }

    // The board stopped, its file unmounted and gone, the terminal as it was.
    void expect_all_put_back()
    {
        auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (alive(server) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(alive(server));
        EXPECT_FALSE(mounted());
        EXPECT_NE(access((run_dir() + "/proc").c_str(), F_OK), 0);
        EXPECT_NE(access((run_dir() + "/board.pid").c_str(), F_OK), 0);
        termios now = board->attributes();
        EXPECT_EQ(now.c_lflag, before.c_lflag);
        EXPECT_EQ(now.c_iflag, before.c_iflag);
        EXPECT_EQ(now.c_oflag, before.c_oflag);
        EXPECT_EQ(now.c_cc[VERASE], before.c_cc[VERASE]);
    }
};

TEST_F(Launcher, CtrlCAtTheLauncherWhileTheShellHoldsTheTerminal)
{
    start();
    ASSERT_TRUE(per_key_mode());
    kill(board->pid(), SIGINT);
    EXPECT_EQ(board->wait_exit(), 128 + SIGINT);
    expect_all_put_back();
}

TEST_F(Launcher, CrashOfTheShellInPerKeyMode)
{
    start();
    ASSERT_TRUE(per_key_mode());
    pid_t tarvex = shell();
    ASSERT_GT(tarvex, 0);
    kill(tarvex, SIGKILL);
    EXPECT_EQ(board->wait_exit(), 128 + SIGKILL);
    // One line says so, and the shell's prompt comes on a fresh line.
    EXPECT_NE(
        board->transcript().find("\r\nboard: the console program tarvex was killed by signal 9 (Killed)\r\n"),
        std::string::npos)
        << visible(board->transcript());
    expect_all_put_back();
}

TEST_F(Launcher, ExitEndsTheSession)
{
    start();
    board->send("uptime\r");
    ASSERT_TRUE(board->wait_output_contains("since boot 1"));
    // A line ends in CR LF on the terminal, whatever mode it is in.
    ASSERT_TRUE(board->wait_output_ends("kcmd> "));
    EXPECT_EQ(board->transcript().find("\r\r\n"), std::string::npos) << visible(board->transcript());
    board->send("exit\r");
    EXPECT_EQ(board->wait_exit(), 0);
    expect_all_put_back();
}

TEST_F(Launcher, EndOfInputAndOneShotCommands)
{
    setenv("BOARD_RUN_DIR", run_dir().c_str(), 1);
    int status = -1;
    // Standard input is /dev/null: the console ends at once, with status 0.
    std::string out = run({BOARD_PROGRAM}, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("board: boot 1"), std::string::npos) << out;
    EXPECT_NE(out.find("board console: ? lists the commands"), std::string::npos) << out;

    // One-shot: the words as one command; its output on the terminal.
    out = run({BOARD_PROGRAM, "brdio", "restore"}, &status);
    EXPECT_EQ(status, 0) << out;
    // Piped: lines end in LF alone.
    EXPECT_NE(out.find("brdio: restore-default request 0 (none)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    // A command that failed fails the run; what the shell prints is the same.
    out = run({BOARD_PROGRAM, "no", "such"}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << out;
    EXPECT_NE(out.find("unknown command 'no'"), std::string::npos) << out;
    // A board that did not load what its start-up script loads does not serve.
    out = run(
        {"/bin/sh", "-c", std::string("exec ") + BOARD_PROGRAM + " --modules " + dir.path() + " uptime 2>&1"},
        &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << out;
    EXPECT_NE(
        out.find(
            "\nboard: the board died at boot: insmod brdio: no module named brdio: no module objects in " +
            dir.path() + "\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("up "), std::string::npos) << out;
    // Leaving is no bad end of the board, however the two processes end.
    for (int i = 0; i < 6; ++i) {
        out = run({"/bin/sh", "-c", std::string("exec ") + BOARD_PROGRAM + " exit 2>&1"}, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << out;
        EXPECT_EQ(out.find("ended badly"), std::string::npos) << out;
    }
    unsetenv("BOARD_RUN_DIR");
    // Without BOARD_RUN_DIR the fresh directory is made in TMPDIR.
    out = run({"/bin/sh", "-c",
               "TMPDIR=" + dir.path() + "/none exec " + std::string(BOARD_PROGRAM) + " uptime 2>&1"},
              &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << out;
    EXPECT_EQ(out,
              "board: cannot create a run directory in " + dir.path() + "/none: No such file or directory\n");
    EXPECT_FALSE(mounted());
    EXPECT_NE(access((run_dir() + "/proc").c_str(), F_OK), 0);
}

// A second launcher on a run directory in use leaves it alone and says whose
// it is.
TEST_F(Launcher, SecondLauncherOnARunDirectoryInUseRefuses)
{
    start();
    setenv("BOARD_RUN_DIR", run_dir().c_str(), 1);
    int status = -1;
    std::string out = run({"/bin/sh", "-c", std::string("exec ") + BOARD_PROGRAM + " uptime 2>&1"}, &status);
    unsetenv("BOARD_RUN_DIR");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << out;
    EXPECT_NE(out.find("board: " + run_dir() + " is in use by process " + std::to_string(board->pid())),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("up "), std::string::npos) << out;
    // The first board still answers on its file.
    EXPECT_TRUE(mounted());
    EXPECT_TRUE(alive(server));
    board->send("uptime\r");
    EXPECT_TRUE(board->wait_output_ends("kcmd> ")) << visible(board->pending());
    board->send("exit\r");
    EXPECT_EQ(board->wait_exit(), 0);
    expect_all_put_back();
}

// On the manual clock no time passes but what the commands move.
TEST_F(Launcher, ManualClockMovesOnlyWithTheCommands)
{
    start({"--manual-clock"});
    board->take();
    auto ask = [&](const std::string &line) {
        std::this_thread::sleep_for(300ms);  // real time that must not count
        board->send(line + "\r");
        EXPECT_TRUE(board->wait_output_ends("kcmd> ")) << visible(board->pending());
        return board->take();
    };
    std::string seen = ask("uptime");
    EXPECT_NE(seen.find("up 0.00 s (0 ticks) since boot 1"), std::string::npos) << visible(seen);
    ask("advance 2s");
    seen = ask("uptime");
    EXPECT_NE(seen.find("up 2.00 s (200 ticks) since boot 1"), std::string::npos) << visible(seen);
    board->send("exit\r");
    EXPECT_EQ(board->wait_exit(), 0);
    expect_all_put_back();
}

// The board as shipped needs qemu for its console: without it the launcher
// says so in one line and ends with status 1, before anything is set up.
TEST_F(Launcher, MipsWithoutTheEmulatorRefuses)
{
    PtyProgram::Options o;
    o.argv = {BOARD_PROGRAM, "--mips", "lsmod"};
    o.env = {"TERM=xterm", "PATH=" + dir.path(), "BOARD_RUN_DIR=" + run_dir()};
    PtyProgram p(o);
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_EQ(p.take(),
              "board: --mips: qemu-mips-static not found (scripts/deps board-mips installs it)\r\n");
    EXPECT_NE(access(run_dir().c_str(), F_OK), 0) << "nothing set up";
}

// Nor can it go on without the board build's MIPS tarvex (compiled in here as
// a file that is not there), with the emulator found: one line, and no
// console to run.
TEST(ConsoleProgram, MipsWithoutTheBoardBuildsTarvexRefuses)
{
    TempDir dir;
    const std::string emulator = dir.path() + "/qemu-mips-static";
    std::ofstream(emulator) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(emulator.c_str(), 0755), 0);
    const char *before = getenv("PATH");
    std::string path = before ? before : "";
    setenv("PATH", dir.path().c_str(), 1);
    board::ConsoleProgram program;
    testing::internal::CaptureStderr();
    bool found = board::console_program({.flavour = sim::ModuleFlavour::Mips, .dir = ""}, {"lsmod"}, program);
    std::string said = testing::internal::GetCapturedStderr();
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(found);
    EXPECT_EQ(said, std::string("board: --mips: the board build's tarvex ") + BOARD_MIPS_TARVEX +
                        " is missing (./scripts/board --mips builds it)\n");
    EXPECT_TRUE(program.argv.empty());
}

}  // namespace

// A termination signal at the launcher, or at the board's process, stops a
// long command under way (it would run for years of board time) rather than
// waiting for it, and the session ends as for any other stop.
TEST_F(Launcher, TerminationSignalsStopALongCommand)
{
    struct Case {
        const char *what;
        bool at_board;  // else at the launcher
        int sig;
        int status;
    } cases[] = {
        {"SIGTERM at the launcher", false, SIGTERM, 128 + SIGTERM},
        {"SIGHUP at the launcher", false, SIGHUP, 128 + SIGHUP},
        {"SIGINT at the launcher", false, SIGINT, 128 + SIGINT},
        {"SIGTERM at the board", true, SIGTERM, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PtyProgram::Options o;
        o.argv = {BOARD_PROGRAM, "advance", "10000h"};
        o.env.push_back("BOARD_RUN_DIR=" + run_dir());
        o.adjust = [this](termios &t) { before = t; };
        board = std::make_unique<PtyProgram>(o);
        ASSERT_TRUE(board->wait_output_contains("(Ctrl-C stops it)")) << visible(board->pending());
        std::ifstream(run_dir() + "/board.pid") >> server;
        ASSERT_TRUE(alive(server));
        kill(c.at_board ? server : board->pid(), c.sig);
        EXPECT_EQ(board->wait_exit(std::chrono::seconds(20)), c.status);
        EXPECT_NE(board->transcript().find("advance: interrupted after"), std::string::npos)
            << visible(board->transcript());
        expect_all_put_back();
        board.reset();
    }
}
