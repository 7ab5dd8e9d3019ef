// board: the simulated board with its console attached.
//
//   board [option...] [word...]
//
// Mounts the kernel console file, boots the board in a process of its own,
// and runs the board's copy of tarvex on this terminal (with --mips, the
// board build's MIPS copy under user-mode emulation), handing it the words
// as typed (none: the interactive console; some: one command). However the
// session ends (the shell's exit or end of input, a crash of the shell or of
// the board, Ctrl-C or a termination signal at the launcher), the board is
// stopped, the file unmounted and the terminal left as it was found. When the
// board dies under the console, the session ends with it.
//
// With --script the board runs in this process, without a console file: the
// script's commands go to its kernel console one by one on a clock that only
// the script moves.
//
// The console file lives in a run directory of its own, so boards can run side
// by side: BOARD_RUN_DIR names it, else a fresh one is made in TMPDIR (see
// run_dir.hpp).
#include "console_program.hpp"
#include "launcher.hpp"
#include "run_dir.hpp"
#include "server.hpp"
#include "suite.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifndef BOARD_KCMD
#error "BOARD_KCMD: where the board's tarvex opens the console file, relative to the run directory"
#endif

namespace {

using board::run_script_file;
using board::Settings;

// The board process's exit status when the operator left the console, when
// the debugger killed the board, and when it could not write what it was
// asked to at its end (it said why).
constexpr int BOARD_LEFT = 64;
constexpr int BOARD_KILLED = 65;
constexpr int BOARD_OUTPUT_LOST = 66;

// ---- the console session ----

// What the launcher and the board process share: whether the board is
// answering a request, and the operator's wish to stop it (Ctrl-C).
struct Shared {
    std::atomic<bool> busy{false};
    std::atomic<bool> interrupt{false};
    std::atomic<bool> failed{false};  // the last command failed
};

board::Server *serving = nullptr;
volatile sig_atomic_t board_stop_signal = 0;

// Stops the command under way too: the loop is told to stop only between
// requests.
void on_term(int sig)
{
    board_stop_signal = sig;
    if (serving)
        serving->stop();
}

void say(const std::string &text)
{
    // The shell may have the terminal in per-key mode: a newline alone would
    // not bring the cursor back to the left. A terminal that turns a newline
    // into CR LF itself gets the newline alone.
    termios t;
    bool raw = isatty(2) && tcgetattr(2, &t) == 0 && !((t.c_oflag & OPOST) && (t.c_oflag & ONLCR));
    const char *eol = raw ? "\r\n" : "\n";
    std::string line = eol + ("board: " + text) + eol;
    (void)!write(2, line.data(), line.size());
}

// The board's process: its own process group, so that the terminal's keys
// signal only the shell and the launcher; it dies with the launcher.
[[noreturn]] void serve(const std::string &mount_dir, const std::string &name, const Settings &settings,
                        Shared *shared, int ready, pid_t launcher, const sigset_t &mask)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != launcher)
        _exit(1);
    for (int sig : {SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE})
        signal(sig, SIG_IGN);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
        dup2(null, 0);
        close(null);
    }

    // The stopping signals stay blocked until the loop can be told to stop.
    sigset_t blocked = mask;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&blocked, sig);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);

    board::ServerOptions o;
    o.mount_dir = mount_dir;
    o.name = name;
    o.modules = settings.modules;
    o.manual_clock = settings.manual_clock;
    o.on_busy = [shared](bool busy) {
        shared->interrupt = false;
        shared->busy = busy;
    };
    o.interrupted = [shared] { return shared->interrupt.load() || board_stop_signal != 0; };
    o.on_result = [shared](bool ok) { shared->failed = !ok; };
    o.gdb = settings.gdb;
    o.gdb_wait = settings.gdb_wait;
    o.on_gdb_kill = [] { _exit(BOARD_KILLED); };
    std::string error;
    auto server = board::Server::start(o, &error);
    if (!server) {
        std::fprintf(stderr, "board: %s\n", error.c_str());
        std::exit(1);
    }
    serving = server.get();
    struct sigaction sa {};
    sa.sa_handler = on_term;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);

    char ok = 1;
    (void)!write(ready, &ok, 1);
    close(ready);
    bool left = server->run();
    serving = nullptr;
    server.reset();  // unmounts
    if (!board::write_coverage(settings))
        std::exit(BOARD_OUTPUT_LOST);
    std::exit(left ? BOARD_LEFT : 0);
}

// The shell, in the launcher's process group: the terminal's foreground.
[[noreturn]] void shell(const std::string &run_dir, const board::ConsoleProgram &program, pid_t launcher,
                        const sigset_t &mask)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != launcher)
        _exit(1);
    signal(SIGTTOU, SIG_DFL);
    // Ctrl-C between lines is the launcher's: it stops the command under way.
    // While a line is typed the shell takes it as a key.
    signal(SIGINT, SIG_IGN);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (chdir(run_dir.c_str()) != 0) {
        std::perror("board: chdir");
        _exit(127);
    }
    std::vector<char *> args;
    for (const std::string &a : program.argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(program.file.c_str(), args.data());
    std::fprintf(stderr, "board: cannot run %s: %s\n", program.file.c_str(), std::strerror(errno));
    _exit(127);
}

bool mounted(const std::string &dir)
{
    struct stat here, up;
    if (stat(dir.c_str(), &here) != 0)
        return errno == ENOTCONN;  // a file system whose server is gone
    if (stat((dir + "/..").c_str(), &up) != 0)
        return false;
    return here.st_dev != up.st_dev;
}

void unmount(const std::string &dir)
{
    if (mounted(dir))
        procfile::detach(dir);
}

std::string how_it_ended(int status)
{
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
               ")";
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// One run of the board's process and the shell against it, from start to
// clean-up.
struct ConsoleRun {
    Settings settings;
    board::ConsoleProgram console;
    board::RunDir run_dir;
    termios saved{};
    bool tty = false;
    sigset_t mask{};
    int sfd = -1;
    Shared *shared = nullptr;

    pid_t board = -1, tarvex = -1;
    int board_status = -1, tarvex_status = -1;
    int interrupted = 0;
    bool stopping = false;  // the board was told to stop
    bool up = false;
    bool board_died = false, left = false;
    bool ended_badly = false;  // the board's process failed as it was stopped
    bool killed = false;       // by the debugger
};

// Signals come as events of one descriptor; the children get the mask back.
bool catch_signals(ConsoleRun &s)
{
    sigset_t events;
    sigemptyset(&events);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&events, sig);
    sigprocmask(SIG_BLOCK, &events, &s.mask);
    // Putting the terminal back must not stop a launcher in the background.
    signal(SIGTTOU, SIG_IGN);
    s.sfd = signalfd(-1, &events, SFD_CLOEXEC);
    return s.sfd >= 0;
}

int next_signal(ConsoleRun &s, int timeout_ms)
{
    pollfd p{s.sfd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return 0;
    signalfd_siginfo si;
    if (read(s.sfd, &si, sizeof si) != sizeof si)
        return 0;
    return int(si.ssi_signo);
}

void reap(ConsoleRun &s)
{
    int st;
    pid_t pid;
    while ((pid = waitpid(-1, &st, WNOHANG)) > 0) {
        if (pid == s.tarvex) {
            s.tarvex_status = st;
            continue;
        }
        if (pid != s.board)
            continue;
        s.board_status = st;
        bool shell_running = s.tarvex > 0 && s.tarvex_status < 0;
        if (WIFEXITED(st) && WEXITSTATUS(st) == BOARD_KILLED) {
            s.killed = true;
            say("the debugger killed the board: the console session ends");
            unmount(s.run_dir.mount_dir);
            if (shell_running)
                kill(s.tarvex, SIGTERM);
        } else if (shell_running && WIFEXITED(st) && WEXITSTATUS(st) == BOARD_LEFT) {
            s.left = true;  // the operator's exit: the shell goes too
            kill(s.tarvex, SIGTERM);
        } else if (shell_running) {
            // The console file goes with the board, and the session with it.
            s.board_died = true;
            say("the simulated board stopped (" + how_it_ended(st) + "): the console session ends");
            unmount(s.run_dir.mount_dir);
            kill(s.tarvex, SIGTERM);
        } else if (s.stopping &&
                   !(WIFEXITED(st) && (WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == BOARD_LEFT))) {
            // The operator's exit may reach the board after the shell has
            // ended: leaving is no bad end.
            if (!(WIFEXITED(st) && WEXITSTATUS(st) == BOARD_OUTPUT_LOST))
                say("the simulated board ended badly (" + how_it_ended(st) + ")");
            s.ended_badly = true;
        }
    }
}

// Starts the board's process and waits until it answers on its file (or
// fails to).
void start_board(ConsoleRun &s)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        std::perror("board");
        return;
    }
    void *shared = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared != MAP_FAILED)
        s.shared = new (shared) Shared;
    else
        s.shared = new Shared;  // Ctrl-C then ends the session instead
    const pid_t launcher = getpid();
    s.board = fork();
    if (s.board == 0) {
        close(s.sfd);
        close(ready[0]);
        serve(s.run_dir.mount_dir, s.run_dir.kcmd_name, s.settings, s.shared, ready[1], launcher, s.mask);
    }
    close(ready[1]);
    if (s.board < 0) {
        std::perror("board: fork");
        close(ready[0]);
        return;
    }
    while (!s.up && s.board_status < 0 && !s.interrupted) {
        pollfd p[2] = {{ready[0], POLLIN, 0}, {s.sfd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        if (p[0].revents) {
            char c;
            s.up = read(ready[0], &c, 1) == 1;
            if (!s.up)
                break;
        }
        if (p[1].revents) {
            int sig = next_signal(s, 0);
            if (sig == SIGCHLD)
                reap(s);
            else if (sig)
                s.interrupted = sig;
        }
    }
    close(ready[0]);
}

// Runs the shell until it ends. Ctrl-C while the board answers a request stops
// that request; any other signal at the launcher ends the session.
void run_shell(ConsoleRun &s)
{
    if (FILE *f = fopen(s.run_dir.pid_file.c_str(), "w")) {
        std::fprintf(f, "%d\n", int(s.board));
        fclose(f);
    }
    const pid_t launcher = getpid();
    s.tarvex = fork();
    if (s.tarvex == 0) {
        close(s.sfd);
        shell(s.run_dir.dir, s.console, launcher, s.mask);
    }
    while (s.tarvex > 0 && s.tarvex_status < 0) {
        int sig = next_signal(s, -1);
        if (sig == SIGCHLD) {
            reap(s);
        } else if (sig == SIGINT && s.shared->busy) {
            s.shared->interrupt = true;
            // A one-shot command stopped by Ctrl-C ends as a stopped script
            // does; the interactive console goes on.
            if (!s.settings.words.empty())
                s.interrupted = SIGINT;
        } else if (sig && !s.interrupted) {
            // The command under way stops too, so the shell's request ends.
            s.interrupted = sig;
            s.shared->interrupt = true;
            kill(s.tarvex, SIGTERM);
        }
    }
}

// The way out, whatever the way in.
void stop_board(ConsoleRun &s)
{
    if (s.board <= 0 || s.board_status >= 0)
        return;
    s.stopping = true;
    kill(s.board, SIGTERM);
    for (int i = 0; i < 100 && s.board_status < 0; ++i)
        if (next_signal(s, 100) == SIGCHLD)
            reap(s);
    if (s.board_status < 0) {
        kill(s.board, SIGKILL);
        waitpid(s.board, &s.board_status, 0);
    }
}

void clean_up(ConsoleRun &s)
{
    if (s.tty)
        tcsetattr(0, TCSADRAIN, &s.saved);
    unmount(s.run_dir.mount_dir);
    board::release_run_dir(s.run_dir);
}

int exit_status(const ConsoleRun &s)
{
    if (s.killed)
        return board::KILLED_BY_DEBUGGER;
    if (s.interrupted)
        return 128 + s.interrupted;
    if (!s.up) {
        if (s.board_status >= 0 && !(WIFEXITED(s.board_status) && WEXITSTATUS(s.board_status) == 1))
            std::fprintf(stderr, "board: the simulated board did not start (%s)\n",
                         how_it_ended(s.board_status).c_str());
        return 1;
    }
    // The session's work may be done, but a board that failed cannot pass.
    if (s.board_died || s.ended_badly)
        return 1;
    if (s.left) {
        (void)!write(1, isatty(1) ? "\r\n" : "\n", isatty(1) ? 2 : 1);
        return 0;
    }
    if (WIFSIGNALED(s.tarvex_status)) {
        // The prompt it may have left comes first on its line.
        int sig = WTERMSIG(s.tarvex_status);
        say("the console program " + s.console.name + " was killed by signal " + std::to_string(sig) + " (" +
            strsignal(sig) + ")");
        return 128 + sig;
    }
    // A one-shot command: the shell has said what went wrong, the status says
    // that it did.
    if (WEXITSTATUS(s.tarvex_status) == 0 && !s.settings.words.empty() && s.shared->failed)
        return 1;
    return WEXITSTATUS(s.tarvex_status);
}

int run_console(ConsoleRun &s)
{
    if (!board::console_program(s.settings.modules, s.settings.words, s.console))
        return 1;
    if (!board::take_run_dir(BOARD_KCMD, s.run_dir))
        return 1;
    s.tty = isatty(0) && tcgetattr(0, &s.saved) == 0;
    if (!catch_signals(s)) {
        std::perror("board");
        clean_up(s);
        return 1;
    }
    start_board(s);
    if (s.up && !s.interrupted)
        run_shell(s);
    stop_board(s);
    clean_up(s);
    return exit_status(s);
}

// A runner may start the board with standard input, output or errors
// closed: the first file the board opens would take that number, and what it
// writes there would land in that file. Each one closed is opened on
// /dev/null before anything else is, and noted: what goes there is lost.
void open_closed_streams(Settings &s)
{
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) == fd) {
            s.stdout_closed |= fd == 1;
            s.stderr_closed |= fd == 2;
        }
}

}  // namespace

int main(int argc, char **argv)
{
    ConsoleRun s;
    open_closed_streams(s.settings);
    if (int rc = board::parse_options(argc, argv, s.settings); rc >= 0)
        return rc;
    if (board::is_suite(s.settings) && !s.settings.gdb.empty())
        return board::refused_run(s.settings, "--gdb debugs one board: a single script, not a suite");
    board::start_coverage(s.settings);
    if (board::is_suite(s.settings))
        return board::run_suite(s.settings);
    if (!s.settings.scripts.empty()) {
        board::ScriptOutput output;
        int status = run_script_file(s.settings, s.settings.scripts[0], s.settings.scripts[0], output);
        // Its board is gone: the count is whole.
        if (!board::write_coverage(s.settings) && status == 0)
            status = 1;
        return status;
    }
    return run_console(s);
}
