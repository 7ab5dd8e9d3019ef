// The board's own checks and error paths that ordinary runs never reach, one
// row each: the row makes the fault happen, and the board must say so in one
// line and end as it is meant to.
#include "board_runs.hpp"
#include "launcher/server.hpp"
#include "console/session.hpp"

#include "cannot_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace {

using namespace board_runs;

// What a row's fault made the board say, and how it ended.
struct Seen {
    std::string said;
    std::string outcome;
};

// A module folder: the board's modules, with `swaps` (name: stand-in) in
// place of some and without `left_out`.
struct Modules {
    harness::TempDir dir;
    Modules(std::vector<std::pair<std::string, std::string>> swaps, std::string left_out = "")
    {
        for (auto &e : std::filesystem::directory_iterator(BOARD_MODULE_DIR)) {
            std::string name = e.path().stem();
            if (name == left_out)
                continue;
            std::string target = e.path();
            for (auto &[module, stand_in] : swaps)
                if (module == name)
                    target = stand_in;
            std::filesystem::create_symlink(target, dir.path() + "/" + e.path().filename().string());
        }
    }
    std::string path() const { return dir.path(); }
};

// A board booted from `module_dir` on a clock that stands still; what its
// console showed.
struct Booted {
    std::string out;
    board::Session session;
    explicit Booted(const std::string &module_dir) : session(options(module_dir)) {}
    board::SessionOptions options(const std::string &module_dir)
    {
        board::SessionOptions o;
        o.board.modules.dir = module_dir;
        o.board.crlf = false;
        o.board.console = [this](std::string_view bytes) { out += bytes; };
        return o;
    }
    // A command's output, and whether it succeeded.
    Seen command(const std::string &line)
    {
        out.clear();
        bool ok = session.console().command(line);
        return {out, ok ? "succeeded" : "failed"};
    }
    std::string state()
    {
        board::Board &b = session.board();
        return "boot " + std::to_string(b.boots()) + ", keeper " + (b.keeper().running() ? "on" : "off") +
               ", boot failure '" + b.boot_failure() + "'";
    }
};

std::string test_module(const char *dir, const char *name) { return std::string(dir) + "/" + name + ".so"; }

// The console's terminal stops taking output: what the queue cannot hold is
// dropped with one note, and output goes on once the terminal takes it again.
Seen output_queue_overflows()
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return {"pipe2 failed", ""};
    std::string said;
    auto drain = [&] {
        char buf[65536];
        for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;)
            said.append(buf, size_t(n));
    };
    {
        board::Terminal terminal(pipe_fds[1]);
        const std::string line(1023, 'x');
        for (int i = 0; i < 3000; ++i)  // about 3 MiB against a queue of 1 MiB and a full pipe
            terminal.write(line + "\n");
        while (terminal.pending()) {
            drain();
            terminal.push();
        }
        terminal.write("after the terminal took it again\n");
        drain();
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    bool resumed = said.find("\nafter the terminal took it again\n") != std::string::npos;
    return {said, resumed ? "output goes on" : "output lost for good"};
}

// A boot module whose load breaks a kernel rule: a panic, whose restart would
// boot again and again.
Seen restart_during_boot()
{
    Modules modules({{"zonelit", test_module(SIM_TEST_MODULE_DIR, "badtimer")}});
    Booted b(modules.path());
    return {b.out, b.state()};
}

// No watchdog module: the keeper cannot open its device.
Seen keeper_fails_at_boot()
{
    Modules modules({}, "tickguard");
    Booted b(modules.path());
    std::string state = b.state();
    if (size_t at = state.find(modules.path()); at != std::string::npos)
        state.replace(at, modules.path().size(), "DIR");
    return {b.out, state};
}

Seen dmesg_previous_without_a_previous_boot()
{
    Booted b(BOARD_MODULE_DIR);
    return b.command("dmesg --previous");
}

// The board logs its boot first, so only a kernel emptied under it shows an
// empty log.
Seen dmesg_on_an_empty_log()
{
    Booted b(BOARD_MODULE_DIR);
    b.session.board().kernel().reset();
    return b.command("dmesg");
}

// The launcher on a run directory of its own; its outcome.
Seen launcher_outcome(harness::TempDir &dir, pid_t pid)
{
    Outcome o = finish_board(dir, pid);
    return {o.err, "status " + std::to_string(o.status) + (o.signal ? " by a signal" : "")};
}

// A boot module that crashes the board's process before it answers.
Seen board_does_not_start()
{
    Modules modules({{"zonelit", test_module(BOARD_TEST_MODULE_DIR, "trap")}});
    harness::TempDir dir;
    return launcher_outcome(dir, start_board(dir, {"--modules", modules.path(), "uptime"}, ""));
}

using harness::children_of;

std::string state_of(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), {});
    size_t at = stat.rfind(") ");
    return at == std::string::npos ? "" : stat.substr(at + 2, 1);
}

// The board's process dies as the launcher stops it, after the console has
// ended (at the end of its input): the board is held still (SIGSTOP) while
// the launcher is held, so the launcher's stop finds it there, and killed.
Seen board_ends_badly()
{
    harness::TempDir dir;
    const std::string run_dir = dir.path() + "/run", err = dir.path() + "/err";
    int feed[2];
    if (pipe(feed) != 0)
        return {"pipe failed", ""};
    pid_t launcher = fork();
    if (launcher == 0) {
        dup2(feed[0], 0);
        close(feed[1]);
        int out = open("/dev/null", O_WRONLY), errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(errors, 2);
        setenv("BOARD_RUN_DIR", run_dir.c_str(), 1);
        execl(BOARD_PROGRAM, BOARD_PROGRAM, (char *)nullptr);
        _exit(127);
    }
    close(feed[0]);
    // Up once the board's process id is written.
    pid_t board = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(std::ifstream(run_dir + "/board.pid") >> board) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<pid_t> children;  // the board's process, then the console's
    while ((children = children_of(launcher)).size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pid_t console = children.size() == 2 ? children[children[0] == board ? 1 : 0] : -1;
    kill(launcher, SIGSTOP);
    close(feed[1]);  // the console ends
    while (console > 0 && state_of(console) != "Z" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(board, SIGSTOP);
    kill(launcher, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(board, SIGKILL);
    int st = 0;
    waitpid(launcher, &st, 0);
    return {read_file(err), "status " + std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st))};
}

TEST(SelfCheck, EachFaultIsSaidInOneLineAndEndsAsItShould)
{
    if (!harness::have_fuse())
        SKIP_OR_FAIL_IN_CI("/dev/fuse is not available");
    struct Row {
        const char *fault;
        std::function<Seen()> provoke;
        std::string line;     // said once
        std::string outcome;  // how it ended
    } rows[] = {
        {"the console's output queue overflows", output_queue_overflows,
         "\r\n[console output lost: the terminal does not take it]\r\n", "output goes on"},
        {"a restart asked for during boot", restart_during_boot,
         "board: restart asked for during boot, ignored: timer added while already pending\n",
         "boot 1, keeper on, boot failure ''"},
        {"the keeper fails to start at boot", keeper_fails_at_boot,
         "board: watchdog keeper not started: cannot open /dev/watchdog: No such device\n",
         "boot 1, keeper off, boot failure 'insmod tickguard: no module named tickguard in DIR'"},
        {"dmesg --previous with no previous boot", dmesg_previous_without_a_previous_boot,
         "(no previous boot)\n", "succeeded"},
        {"dmesg on an empty log", dmesg_on_an_empty_log, "(the kernel log is empty)\n", "succeeded"},
        {"the board's process dies before it answers", board_does_not_start,
         "board: the simulated board did not start (killed by signal 4 (Illegal instruction))\n", "status 1"},
        {"the board's process dies as it is stopped", board_ends_badly,
         "board: the simulated board ended badly (killed by signal 9 (Killed))\n", "status 1"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.fault);
        Seen seen = r.provoke();
        size_t times = 0;
        for (size_t at = 0; (at = seen.said.find(r.line, at)) != std::string::npos; at += r.line.size())
            ++times;
        EXPECT_EQ(times, 1u) << seen.said.substr(0, 4000);
        EXPECT_EQ(seen.outcome, r.outcome);
    }
}

}  // namespace
