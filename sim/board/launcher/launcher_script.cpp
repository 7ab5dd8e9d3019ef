// The launcher's scripted runs: the board in this process, a script's
// commands on a clock that only the script moves, and the signals that stop
// it, so that a stopped run still closes what it wrote.
#include "board/board.hpp"
#include "launcher.hpp"
#include "script/script.hpp"
#include "console/time.hpp"
#include "kernel/escape.hpp"
#include "gdb/debugger.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace board {

namespace {

volatile sig_atomic_t script_stop_signal = 0;
volatile sig_atomic_t script_line = 0;

// The first stop ends the command under way and the run, which then closes
// what it wrote; a second one, for a run stuck where it cannot look (reading
// its input), ends the process at once.
void on_script_stop(int sig)
{
    if (script_stop_signal) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
    script_stop_signal = sig;
}

// The time limit's last resort, for a run stuck where it cannot look (module
// code that never returns on this machine's objects, a read of a script that
// does not come): a little after the limit the process ends with the
// time-out's status and line. A run that can look ends at the limit itself.
constexpr unsigned LAST_RESORT_SECONDS = 2;
// The lines said from a signal handler start as every line of the run does:
// `board: NAME:` (made before the run), then the line under way.
char line_head[160], alarm_tail[64];

void on_alarm(int)
{
    char text[sizeof line_head + sizeof alarm_tail + 16];
    int n = std::snprintf(text, sizeof text, "%s%d%s", line_head, int(script_line), alarm_tail);
    (void)!write(2, text, size_t(n));
    _exit(SCRIPT_TIMED_OUT);
}

// A board that crashes takes this process with it: say at which line.
void on_script_crash(int sig)
{
    char text[sizeof line_head + 96];
    int n = std::snprintf(text, sizeof text, "%s%d: the board died: killed by SIG%s (%s)\n", line_head,
                          int(script_line), sigabbrev_np(sig), sigdescr_np(sig));
    (void)!write(2, text, size_t(n));
    signal(sig, SIG_DFL);
    raise(sig);
}

// Writes all of `text` to `f`, flushed; false when it cannot, with the first
// such reason, naming the file, kept in `lost`. A later write is still
// tried: the line saying why may reach errors when the output is lost.
bool write_all(std::FILE *f, std::string_view text, const std::string &file, std::string &lost)
{
    errno = 0;
    if ((text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size()) && std::fflush(f) == 0 &&
        !std::ferror(f))
        return true;
    if (lost.empty())
        lost = "cannot write " + file + ": " + std::strerror(errno ? errno : EIO);
    return false;
}

}  // namespace

int run_script_file(const Settings &s, const std::string &path, const std::string &given_name,
                    ScriptOutput &output)
{
    // A file name's bytes never drive the terminal that shows the run.
    const std::string name = sim::printable(given_name);
    std::ifstream file;
    std::istream *in = &std::cin;
    if (path != "-") {
        struct stat st;
        errno = 0;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            errno = EISDIR;
        else
            file.open(path);
        if (errno == EISDIR || !file) {
            std::fprintf(stderr, "board: cannot read %s: %s\n", name.c_str(), std::strerror(errno));
            return SCRIPT_UNREADABLE;
        }
        in = &file;
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction sa {};
        sa.sa_handler = on_script_stop;
        sigaction(sig, &sa, nullptr);
    }
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        signal(sig, on_script_crash);

    std::snprintf(line_head, sizeof line_head, "board: %s:", name.c_str());
    if (s.timeout != Ticks()) {
        std::snprintf(alarm_tail, sizeof alarm_tail, ": timed out after %s\n", seconds(s.timeout).c_str());
        struct sigaction sa {};
        sa.sa_handler = on_alarm;
        sa.sa_flags = SA_RESTART;
        sigaction(SIGALRM, &sa, nullptr);
        itimerval when{};
        when.it_value.tv_sec = time_t(s.timeout.count() / HZ + LAST_RESORT_SECONDS);
        when.it_value.tv_usec = suseconds_t(s.timeout.count() % HZ * (1000000 / HZ));
        setitimer(ITIMER_REAL, &when, nullptr);
    }

    // A stream closed when the board started is on /dev/null: what the run
    // writes there is lost as surely as on a full disk.
    for (auto [closed, file] :
         {std::pair{s.stdout_closed, &output.out_name}, {s.stderr_closed, &output.err_name}})
        if (closed && output.lost.empty())
            output.lost = "cannot write " + *file + ": " + std::strerror(EBADF);
    ScriptOptions o;
    o.name = name;
    o.timeout = s.timeout;
    o.modules = s.modules;
    o.show_boot = s.show_boot;
    // A line at a time, so that a run stopped or killed keeps what it did;
    // each write checked, so that a run never passes on output it lost.
    o.out = [&output](std::string_view text) { write_all(stdout, text, output.out_name, output.lost); };
    o.err = [&output](std::string_view text) {
        write_all(stdout, {}, output.out_name, output.lost);
        write_all(stderr, text, output.err_name, output.lost);
    };
    o.lost = [&output] { return output.lost; };
    o.show_progress = isatty(2);
    o.interrupted = [] { return int(script_stop_signal); };
    o.at_line = [](unsigned line) { script_line = sig_atomic_t(line); };
    std::unique_ptr<Debugger> debugger;
    if (!s.gdb.empty()) {
        DebuggerOptions d;
        d.where = s.gdb;
        d.wait = s.gdb_wait;
        d.say = [](const std::string &line) { std::fprintf(stderr, "board: %s\n", line.c_str()); };
        d.on_kill = [name] {
            std::fprintf(stderr, "board: %s: killed by the debugger\n", name.c_str());
            std::fflush(stdout);
            _exit(KILLED_BY_DEBUGGER);
        };
        std::string why;
        debugger = Debugger::listen(std::move(d), &why);
        if (!debugger) {
            std::fprintf(stderr, "board: --gdb: %s\n", why.c_str());
            return SCRIPT_UNREADABLE;
        }
        o.on_power_on = [&debugger](Board &board) { debugger->attach(board); };
        // Between the script's lines the board stands still: a client may
        // connect, or stop it.
        o.at_line = [&debugger](unsigned line) {
            script_line = sig_atomic_t(line);
            debugger->poll();
        };
    }
    ScriptBoard board(o);
    int status = board.run(*in, o);
    if (debugger)
        debugger->ended(status);
    // What is still buffered, as the process's end would write it unchecked.
    if (!write_all(stdout, {}, output.out_name, output.lost) && status == SCRIPT_PASSED) {
        std::fprintf(stderr, "board: %s: %s\n", name.c_str(), output.lost.c_str());
        status = SCRIPT_FAILED;
    }
    return status;
}

}  // namespace board
