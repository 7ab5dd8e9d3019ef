// Figures for the simulated board, measured through the real console file:
//   - one console command through tarvex's one-shot mode, from the start of
//     the process to its exit;
//   - one interactive line, from the Enter key to the next prompt on the
//     terminal;
//   - what an idle board costs the host, and how far its clock is from the
//     wall clock after a while.
// The board runs its loop on a thread of this process and prints on the same
// pseudo-terminal the console program runs on, as under the launcher.
//
//   board_bench [--runs N] [--idle SECONDS]
#include "launcher/server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef BOARD_TARVEX
#error "BOARD_TARVEX: the board's copy of the console program"
#endif

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
    std::vector<double> v;
    double at(double q)
    {
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
    }
};

void report(const char *what, Figures f)
{
    std::printf("%-52s median %8.1f us   p10 %8.1f   p90 %8.1f   (%zu runs)\n", what, f.at(0.5), f.at(0.1),
                f.at(0.9), f.v.size());
}

// Reads what the terminal shows until it ends with `text`.
bool read_until(int master, const std::string &text, std::string &seen, int timeout_ms = 10000)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    while (seen.size() < text.size() || seen.compare(seen.size() - text.size(), text.size(), text) != 0) {
        int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        pollfd p{master, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return false;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return false;
        seen.append(buf, size_t(n));
    }
    return true;
}

pid_t start_tarvex(const std::string &run_dir, int tty, const std::vector<const char *> &words)
{
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(tty, TIOCSCTTY, 0);
        dup2(tty, 0);
        dup2(tty, 1);
        dup2(tty, 2);
        if (chdir(run_dir.c_str()) != 0)
            _exit(127);
        std::vector<char *> argv{const_cast<char *>("tarvex")};
        for (const char *w : words)
            argv.push_back(const_cast<char *>(w));
        argv.push_back(nullptr);
        execv(BOARD_TARVEX, argv.data());
        _exit(127);
    }
    return pid;
}

// Started as a shell starts a command: spawned, in the run directory.
pid_t spawn_tarvex(const std::string &run_dir, int tty, const char *word)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, run_dir.c_str());
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_adddup2(&fa, tty, fd);
    char *argv[] = {const_cast<char *>("tarvex"), const_cast<char *>(word), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, BOARD_TARVEX, &fa, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

double cpu_seconds()
{
    rusage r;
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char **argv)
{
    int runs = 300;
    double idle = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--idle"))
            idle = std::atof(argv[i + 1]);
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        std::printf("board_bench: /dev/fuse is not available\n");
        return 77;
    }
    signal(SIGPIPE, SIG_IGN);

    char tmpl[] = "/tmp/board-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string run_dir = tmpl;

    int master, tty;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    if (openpty(&master, &tty, nullptr, nullptr, &ws) != 0)
        return 1;
    fcntl(master, F_SETFD, FD_CLOEXEC);

    board::ServerOptions o;
    o.mount_dir = run_dir + "/proc";
    o.console_fd = tty;
    std::string error;
    auto server = board::Server::start(o, &error);
    if (!server) {
        std::fprintf(stderr, "board_bench: %s\n", error.c_str());
        return 1;
    }
    std::thread loop([&] { server->run(); });

    // One-shot: the terminal is drained meanwhile, as a terminal would be.
    std::atomic<bool> draining{true};
    std::thread drain([&] {
        char buf[4096];
        while (draining) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0)
                (void)!read(master, buf, sizeof buf);
        }
    });
    Figures one_shot;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        pid_t pid = spawn_tarvex(run_dir, tty, "uptime");
        int status = -1;
        if (pid > 0)
            waitpid(pid, &status, 0);
        one_shot.v.push_back(micros(Clock::now() - t0));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "board_bench: tarvex uptime ended with status %d\n", status);
            return 1;
        }
    }
    draining = false;
    drain.join();

    // Interactive: Enter, the command's output, the next prompt (the console's
    // prompt field, which tarvex shows with a blank after it).
    const std::string prompt = std::string(board::PROMPT) + " ";
    pid_t shell = start_tarvex(run_dir, tty, {});
    std::string seen;
    if (!read_until(master, prompt, seen)) {
        std::fprintf(stderr, "board_bench: no prompt from the console\n");
        return 1;
    }
    Figures line;
    for (int i = 0; i < runs; ++i) {
        seen.clear();
        auto t0 = Clock::now();
        (void)!write(master, "uptime\r", 7);
        if (!read_until(master, prompt, seen)) {
            std::fprintf(stderr, "board_bench: no prompt after the line\n");
            return 1;
        }
        line.v.push_back(micros(Clock::now() - t0));
        if (seen.find("since boot") == std::string::npos) {
            std::fprintf(stderr, "board_bench: the command's output did not come\n");
            return 1;
        }
    }

    // Idle: the console waits for a key, the board runs its timers.
    auto stats0 = server->stats();
    double cpu0 = cpu_seconds();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idle));
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = cpu_seconds() - cpu0;
    auto stats1 = server->stats();

    // The clock against the wall clock, read through the console.
    seen.clear();
    (void)!write(master, "uptime\r", 7);
    read_until(master, prompt, seen);
    long long ticks = -1;
    if (size_t at = seen.find("("); at != std::string::npos)
        std::sscanf(seen.c_str() + at, "(%lld ticks)", &ticks);
    long long wall_ticks = (long long)server->real_ticks().tick();

    (void)!write(master, "exit\r", 5);
    int status;
    waitpid(shell, &status, 0);
    server->stop();
    loop.join();
    server.reset();
    close(master);
    close(tty);
    std::filesystem::remove_all(run_dir);

    report("one-shot command (tarvex uptime: start to exit)", one_shot);
    report("interactive line (Enter to the next prompt)", line);
    std::printf("idle board (4 modules, keeper on): %.2f ms host CPU per second, %.1f wake-ups per second\n",
                cpu / wall * 1000, double(stats1.wakeups - stats0.wakeups) / wall);
    std::printf("board clock after %.1f s of real time: %lld ticks, wall clock %lld ticks since the start\n",
                double(wall_ticks) / double(board::HZ), ticks, wall_ticks);
    return 0;
}
