// board: the simulated board with its console attached.
//
//   board [word...]
//
// Mounts the kernel console file, boots the board in a process of its own,
// and runs the board's copy of tarvex on this terminal, handing it the words
// as typed (none: the interactive console; some: one command). However the
// session ends (the shell's exit or end of input, a crash of the shell or of
// the board, Ctrl-C or a termination signal at the launcher), the board is
// stopped, the file unmounted and the terminal left as it was found.
//
// The console file lives in a run directory of its own, so boards can run side
// by side: BOARD_RUN_DIR names it, else a fresh one is made under /tmp. The
// board's process id is written to board.pid there.
#include "server.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifndef BOARD_TARVEX
#error "BOARD_TARVEX: the board's copy of the console program"
#endif
#ifndef BOARD_KCMD
#error "BOARD_KCMD: where the board's tarvex opens the console file, relative to the run directory"
#endif

namespace {

board::Server *serving = nullptr;

void on_term(int)
{
    if (serving)
        serving->stop();
}

void say(const std::string &text)
{
    // The shell may have the terminal in per-key mode: a newline alone would
    // not bring the cursor back to the left.
    std::string line = "\r\nboard: " + text + "\r\n";
    (void)!write(2, line.data(), line.size());
}

// The board's process: its own process group, so that the terminal's keys
// signal only the shell and the launcher; it dies with the launcher.
[[noreturn]] void serve(const std::string &mount_dir, const std::string &name, int ready, pid_t launcher,
                        const sigset_t &mask)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != launcher)
        _exit(1);
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGPIPE})
        signal(sig, SIG_IGN);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
        dup2(null, 0);
        close(null);
    }

    // SIGTERM stays blocked until the loop can be told to stop.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t blocked = mask;
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);

    board::ServerOptions o;
    o.mount_dir = mount_dir;
    o.name = name;
    std::string error;
    auto server = board::Server::start(o, &error);
    if (!server) {
        std::fprintf(stderr, "board: cannot serve the console file: %s\n", error.c_str());
        std::exit(1);
    }
    serving = server.get();
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);

    char ok = 1;
    (void)!write(ready, &ok, 1);
    close(ready);
    server->run();
    serving = nullptr;
    server.reset();  // unmounts
    std::exit(0);
}

// The shell, in the launcher's process group: the terminal's foreground.
[[noreturn]] void shell(const std::string &run_dir, int argc, char **argv, pid_t launcher,
                        const sigset_t &mask)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != launcher)
        _exit(1);
    signal(SIGTTOU, SIG_DFL);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (chdir(run_dir.c_str()) != 0) {
        std::perror("board: chdir");
        _exit(127);
    }
    std::vector<char *> args;
    args.push_back(const_cast<char *>("tarvex"));
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(BOARD_TARVEX, args.data());
    std::perror("board: cannot run " BOARD_TARVEX);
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

}  // namespace

int main(int argc, char **argv)
{
    const pid_t launcher = getpid();

    std::string run_dir;
    bool made_run_dir = false;
    if (const char *dir = getenv("BOARD_RUN_DIR"); dir && *dir) {
        run_dir = dir;
        if (mkdir(run_dir.c_str(), 0700) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "board: cannot create %s: %s\n", run_dir.c_str(), std::strerror(errno));
            return 1;
        }
    } else {
        char tmpl[] = "/tmp/tarvex-board.XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::fprintf(stderr, "board: cannot create a run directory: %s\n", std::strerror(errno));
            return 1;
        }
        run_dir = tmpl;
        made_run_dir = true;
    }
    const std::string kcmd = BOARD_KCMD;
    const std::string mount_dir = run_dir + "/" + kcmd.substr(0, kcmd.rfind('/'));
    const std::string pid_file = run_dir + "/board.pid";

    termios saved{};
    const bool tty = isatty(0) && tcgetattr(0, &saved) == 0;

    // Signals come as events of one descriptor; the children get the mask back.
    sigset_t events, mask;
    sigemptyset(&events);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&events, sig);
    sigprocmask(SIG_BLOCK, &events, &mask);
    // Putting the terminal back must not stop a launcher in the background.
    signal(SIGTTOU, SIG_IGN);
    int sfd = signalfd(-1, &events, SFD_CLOEXEC);

    int ready[2];
    if (sfd < 0 || pipe2(ready, O_CLOEXEC) != 0) {
        std::perror("board");
        return 1;
    }
    pid_t board = fork();
    if (board == 0) {
        close(sfd);
        close(ready[0]);
        serve(mount_dir, kcmd.substr(kcmd.rfind('/') + 1), ready[1], launcher, mask);
    }
    close(ready[1]);

    pid_t tarvex = -1;
    int board_status = -1, tarvex_status = -1;
    int interrupted = 0;
    bool stopping = false;  // the board was told to stop

    auto reap = [&] {
        int st;
        pid_t pid;
        while ((pid = waitpid(-1, &st, WNOHANG)) > 0) {
            if (pid == board) {
                board_status = st;
                if (tarvex > 0 && tarvex_status < 0) {
                    say("the simulated board stopped (" + how_it_ended(st) + ")");
                    unmount(mount_dir);
                } else if (stopping && !(WIFEXITED(st) && WEXITSTATUS(st) == 0)) {
                    say("the simulated board ended badly (" + how_it_ended(st) + ")");
                }
            } else if (pid == tarvex) {
                tarvex_status = st;
            }
        }
    };
    auto next_signal = [&](int timeout_ms) {
        pollfd p{sfd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return 0;
        signalfd_siginfo si;
        if (read(sfd, &si, sizeof si) != sizeof si)
            return 0;
        return int(si.ssi_signo);
    };

    // Waits until the board answers on its file (or fails to).
    bool up = false;
    while (board > 0 && !up && board_status < 0 && !interrupted) {
        pollfd p[2] = {{ready[0], POLLIN, 0}, {sfd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        if (p[0].revents) {
            char c;
            up = read(ready[0], &c, 1) == 1;
            if (!up)
                break;
        }
        if (p[1].revents) {
            int sig = next_signal(0);
            if (sig == SIGCHLD)
                reap();
            else if (sig)
                interrupted = sig;
        }
    }
    close(ready[0]);

    if (up && !interrupted) {
        if (FILE *f = fopen(pid_file.c_str(), "w")) {
            std::fprintf(f, "%d\n", int(board));
            fclose(f);
        }
        tarvex = fork();
        if (tarvex == 0) {
            close(sfd);
            shell(run_dir, argc, argv, launcher, mask);
        }
        while (tarvex > 0 && tarvex_status < 0) {
            int sig = next_signal(-1);
            if (sig == SIGCHLD) {
                reap();
            } else if (sig && !interrupted) {
                interrupted = sig;
                kill(tarvex, SIGTERM);
            }
        }
    } else if (board < 0) {
        std::perror("board: fork");
    }

    // The way out, whatever the way in.
    if (board > 0 && board_status < 0) {
        stopping = true;
        kill(board, SIGTERM);
        for (int i = 0; i < 100 && board_status < 0; ++i)
            if (next_signal(100) == SIGCHLD)
                reap();
        if (board_status < 0) {
            kill(board, SIGKILL);
            waitpid(board, &board_status, 0);
        }
    }
    if (tty)
        tcsetattr(0, TCSADRAIN, &saved);
    unmount(mount_dir);
    rmdir(mount_dir.c_str());
    unlink(pid_file.c_str());
    if (made_run_dir)
        rmdir(run_dir.c_str());

    if (interrupted)
        return 128 + interrupted;
    if (!up) {
        if (board_status >= 0 && !(WIFEXITED(board_status) && WEXITSTATUS(board_status) == 1))
            std::fprintf(stderr, "board: the simulated board did not start (%s)\n",
                         how_it_ended(board_status).c_str());
        return 1;
    }
    if (WIFSIGNALED(tarvex_status))
        return 128 + WTERMSIG(tarvex_status);
    return WEXITSTATUS(tarvex_status);
}
