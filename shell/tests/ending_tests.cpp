// How the console program leaves the terminal when a signal ends it while a
// line is read, and what a pasted line gives: the program in a
// pseudo-terminal against a scripted kernel console file.

#include "harness.h"
#include "terminal.h"

#include "cannot_run.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <mutex>

namespace {

using namespace harness;
using namespace std::string_literals;

bool same_attributes(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class Ending : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_fuse())
            SKIP_OR_FAIL_IN_CI("/dev/fuse is not available");
        // SIGQUIT would leave a core file; the program inherits the limit.
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        kcmd = std::make_unique<ScriptedKcmd>(dir.path());
        ASSERT_TRUE(kcmd->ok()) << kcmd->error();
    }

    PtyProgram &start(PtyProgram::Options o = {})
    {
        o.argv = {program_path()};
        o.cwd = dir.path();
        std::lock_guard lock(mu);  // the request observer may run at once
        prog = std::make_unique<PtyProgram>(o);
        return *prog;
    }

    TempDir dir;
    std::unique_ptr<ScriptedKcmd> kcmd;
    std::unique_ptr<PtyProgram> prog;
    std::mutex mu;
};

// ---------------------------------------------------------------------------
// A signal that ends the program while a line is read

class EndingSignal : public Ending, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, RestoresTheTerminalThenEndsByTheSameSignal)
{
    const int signo = GetParam();
    start();
    ASSERT_TRUE(prog->wait_idle());
    prog->send("show\r");
    ASSERT_TRUE(prog->wait_idle());
    prog->send("abc");
    ASSERT_TRUE(prog->wait_idle());
    const termios initial = prog->attributes_at_start();
    ASSERT_FALSE(same_attributes(prog->attributes(), initial)) << "per-key mode while the line is read";
    EXPECT_TRUE(prog->catches(signo));
    EXPECT_TRUE(prog->catches_winch());

    ASSERT_EQ(kill(prog->pid(), signo), 0);
    EXPECT_EQ(prog->wait_exit(), 128 + signo);
    EXPECT_TRUE(prog->ended_by_signal()) << "ended by the signal itself, not by an exit status";
    EXPECT_TRUE(same_attributes(prog->attributes(), initial)) << "terminal attributes as found";
}

// Between lines, while the program talks to the kernel console, the terminal
// is as found and the signal ends the program as it would any other; what the
// terminal holds then is left as it is (here, what another program set while
// the line was being relayed).
TEST_P(EndingSignal, BetweenLinesEndsTheProgramAndLeavesTheTerminal)
{
    const int signo = GetParam();
    termios changed{};
    kcmd->on_request([&](const std::string &req) {
        if (req != "show\n")
            return;
        std::lock_guard lock(mu);
        changed = prog->attributes();
        changed.c_lflag ^= ECHOK;
        prog->set_attributes(changed);
        kill(prog->pid(), signo);
    });

    start();
    ASSERT_TRUE(prog->wait_idle());
    prog->send("show\r");
    EXPECT_EQ(prog->wait_exit(), 128 + signo);
    EXPECT_TRUE(prog->ended_by_signal());
    std::lock_guard lock(mu);
    ASSERT_NE(changed.c_lflag, 0u) << "the request was not seen";
    EXPECT_TRUE(same_attributes(prog->attributes(), changed)) << "the terminal left as it was between lines";
    EXPECT_FALSE(same_attributes(prog->attributes(), prog->attributes_at_start()));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::Values(SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

// A program started immune to hang-ups stays immune: closing the terminal is
// then end of input, and the run ends normally.
TEST_F(Ending, IgnoredHangUpStaysIgnored)
{
    PtyProgram::Options o;
    o.ignore_sighup = true;
    start(o);
    ASSERT_TRUE(prog->wait_idle());
    EXPECT_FALSE(prog->catches(SIGHUP));
    EXPECT_TRUE(prog->catches(SIGTERM));
    prog->send("abc");
    ASSERT_TRUE(prog->wait_idle());
    prog->hang_up();
    EXPECT_EQ(prog->wait_exit(), 0);
    EXPECT_FALSE(prog->ended_by_signal());
}

// ---------------------------------------------------------------------------
// A pasted line

TEST_F(Ending, PastedFullLineAndEnterInOneWrite)
{
    kcmd->respond([](const std::string &) { return ">"s; });
    start();
    ASSERT_TRUE(prog->wait_idle());
    ASSERT_EQ(prog->take(), "> ");

    std::string line;
    for (int i = 0; i < 254; i++)
        line += (char)(i % 10 == 9 ? ' ' : 'a' + i % 26);
    prog->send(line + "\r");  // one write
    ASSERT_TRUE(kcmd->wait_writes(2));
    EXPECT_EQ(kcmd->requests().back(), line + "\n") << "exactly the line";
    ASSERT_TRUE(prog->wait_output_ends("\r\n> "));

    // At 80 columns after a 2-column prompt: 78, 80, 80 and 16 characters,
    // each full row followed by a newline.
    std::string shown = "> " + prog->take();
    EXPECT_EQ(visible(shown), visible("> " + line.substr(0, 78) + "\r\n" + line.substr(78, 80) + "\r\n" +
                                      line.substr(158, 80) + "\r\n" + line.substr(238) + "\r\n> "));
    TerminalModel term(80);
    term.feed(shown);
    EXPECT_EQ(term.error, "");
    Layout want = laid_out("> ", line, line.size(), 80);
    ASSERT_EQ(want.rows.size(), 4u);
    ASSERT_EQ(term.rows.size(), 5u);
    for (size_t r = 0; r < want.rows.size(); r++)
        EXPECT_EQ(trim_right(term.rows[r]), want.rows[r]) << "row " << r;
    EXPECT_EQ(term.rows[4], "> ");
    EXPECT_EQ(term.row, 4);
    EXPECT_EQ(term.col, 2);

    prog->send("exit\r");
    EXPECT_EQ(prog->wait_exit(), 0);
}

}  // namespace
