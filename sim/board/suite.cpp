// The suite runner: a process a script, at most `jobs` at once, each in its
// output folder (its standard output and errors in files there, its relative
// paths resolved there), so that scripts running side by side never meet and
// each writes the same bytes however many run at once.
#include "suite.hpp"
#include "junit.hpp"
#include "script.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace board {

namespace {

using Clock = std::chrono::steady_clock;

struct Script {
    std::string path;  // as the child opens it
    std::string name;  // in lines and the report
    std::string dir;   // its output folder
    pid_t pid = -1;
    Clock::time_point started;
    int status = -1;  // the exit status, once ended
    double seconds = 0;
    std::string reason;  // why it did not pass
};

bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string absolute(const std::string &path)
{
    if (path.empty() || path[0] == '/' || path == "-")
        return path;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

// The scripts the arguments name, in order: a folder gives its *.board files,
// sorted. False, with one line said, when a folder holds none.
bool list_scripts(const std::vector<std::string> &args, std::vector<Script> &out)
{
    for (const std::string &arg : args) {
        if (!is_dir(arg)) {
            out.emplace_back();
            out.back().path = out.back().name = arg;
            continue;
        }
        std::vector<std::string> names;
        if (DIR *d = opendir(arg.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n.size() > 6 && n.compare(n.size() - 6, 6, ".board") == 0)
                    names.push_back(n);
            }
            closedir(d);
        }
        if (names.empty()) {
            std::fprintf(stderr, "board: no scripts (*.board) in %s\n", arg.c_str());
            return false;
        }
        std::sort(names.begin(), names.end());
        std::string dir = arg.back() == '/' ? arg : arg + "/";
        for (const std::string &n : names) {
            out.emplace_back();
            out.back().path = out.back().name = dir + n;
        }
    }
    return true;
}

// A folder a script, named after the script's file; a name met again gets a
// number.
void name_folders(std::vector<Script> &scripts, const std::string &out)
{
    std::map<std::string, int> seen;
    for (Script &s : scripts) {
        std::string base = s.name == "-" ? "stdin" : s.name.substr(s.name.rfind('/') + 1);
        if (base.size() > 6 && base.compare(base.size() - 6, 6, ".board") == 0)
            base.resize(base.size() - 6);
        int n = ++seen[base];
        s.dir = out + "/" + base + (n > 1 ? "-" + std::to_string(n) : "");
    }
}

// The child: the script in its folder, its output and errors to files there.
[[noreturn]] void run_child(const Settings &settings, const Script &s, pid_t parent, const sigset_t &mask)
{
    setpgid(0, 0);  // the terminal's Ctrl-C reaches the runner alone, which stops each
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(SCRIPT_INTERRUPTED + SIGTERM);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    int out = open((s.dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((s.dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || chdir(s.dir.c_str()) != 0) {
        std::fprintf(stderr, "board: %s: cannot write in %s: %s\n", s.name.c_str(), s.dir.c_str(),
                     std::strerror(errno));
        _exit(SCRIPT_UNREADABLE);
    }
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    if (s.path != "-") {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        close(null);
    }
    int status = run_script_file(settings, s.path, s.name);
    std::fflush(nullptr);
    _exit(status);
}

// The one line saying why a script did not pass: the last line of its errors,
// which names the script and the line.
std::string reason_of(const Script &s, int wait_status)
{
    std::string err = read_file(s.dir + "/stderr");
    while (!err.empty() && err.back() == '\n')
        err.pop_back();
    std::string last = err.substr(err.rfind('\n') + 1);
    if (last.compare(0, 7, "board: ") == 0)
        last.erase(0, 7);
    if (WIFSIGNALED(wait_status))
        return s.name + ": killed by signal " + std::to_string(WTERMSIG(wait_status)) + " (" +
               strsignal(WTERMSIG(wait_status)) + ")";
    if (last.compare(0, s.name.size() + 1, s.name + ":") == 0)
        return last;
    return s.name + ": " +
           (last.empty() ? "ended with status " + std::to_string(WEXITSTATUS(wait_status)) : last);
}

// How bad an outcome is, for the run's status: a dead board, a time-out, a
// failed line, an unreadable script.
int rank(int status)
{
    switch (status) {
    case SCRIPT_PASSED:
        return 0;
    case SCRIPT_UNREADABLE:
        return 1;
    case SCRIPT_FAILED:
        return 2;
    case SCRIPT_TIMED_OUT:
        return 3;
    default:
        return 4;  // a dead board, or a process that died
    }
}

CaseReport report_of(const Script &s)
{
    CaseReport r;
    r.name = s.name;
    r.seconds = s.seconds;
    r.reason = s.reason;
    if (s.status < 0) {
        r.kind = CaseReport::Kind::NotRun;
        r.reason = "not run: the run was stopped";
        return r;
    }
    r.kind = s.status == SCRIPT_PASSED   ? CaseReport::Kind::Passed
             : s.status == SCRIPT_FAILED ? CaseReport::Kind::Failed
                                         : CaseReport::Kind::Error;
    r.out = read_file(s.dir + "/stdout");
    r.err = read_file(s.dir + "/stderr");
    return r;
}

std::string host_seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

}  // namespace

bool is_suite(const Settings &s)
{
    return s.scripts.size() > 1 || !s.out_dir.empty() || !s.junit.empty() || s.jobs != 0 ||
           (s.scripts.size() == 1 && is_dir(s.scripts[0]));
}

namespace {

// The output folder (a fresh one unless asked for) and a folder in it for each
// script; false, with one line said, when one cannot be made.
bool make_folders(const Settings &settings, std::vector<Script> &scripts, std::string &out)
{
    out = settings.out_dir;
    if (out.empty()) {
        char tmpl[] = "/tmp/board-suite.XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::fprintf(stderr, "board: cannot create an output folder: %s\n", std::strerror(errno));
            return false;
        }
        out = tmpl;
    } else if (mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "board: --out: cannot create %s: %s\n", out.c_str(), std::strerror(errno));
        return false;
    }
    out = absolute(out);
    name_folders(scripts, out);
    for (Script &s : scripts) {
        s.path = absolute(s.path);
        if (mkdir(s.dir.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "board: --out: cannot create %s: %s\n", s.dir.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

// How the boards fared, as they end.
struct Tally {
    size_t running = 0, passed = 0, ended = 0;
    int stopped = 0;  // the signal that stopped the run
    int worst = SCRIPT_PASSED;

    void count(int status)
    {
        if (rank(status) > rank(worst))
            worst = status;
    }
};

// A board ended with wait status `st`: its line, and the tally.
void ended(Script &s, int st, Tally &t)
{
    --t.running;
    ++t.ended;
    s.seconds = std::chrono::duration<double>(Clock::now() - s.started).count();
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : SCRIPT_INTERRUPTED + WTERMSIG(st);
    if (s.status == SCRIPT_PASSED) {
        ++t.passed;
        std::printf("PASS %s %s\n", s.name.c_str(), host_seconds(s.seconds).c_str());
    } else {
        s.reason = reason_of(s, st);
        std::printf("FAIL %s\n", s.reason.c_str());
        // After a stop, the boards it ended do not count as failures of their own.
        if (!t.stopped || s.status < SCRIPT_INTERRUPTED)
            t.count(s.status);
    }
    std::fflush(stdout);
}

// Runs the scripts, `jobs` boards at once, each in a forked process, until
// all have ended or a stop signal (read on `sfd`) ended the run.
Tally run_boards(const Settings &settings, std::vector<Script> &scripts, int sfd, const sigset_t &mask)
{
    const unsigned jobs =
        settings.jobs ? settings.jobs : unsigned(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    const pid_t parent = getpid();
    Tally t;
    size_t next = 0;
    while (t.running > 0 || (next < scripts.size() && !t.stopped)) {
        while (!t.stopped && t.running < jobs && next < scripts.size()) {
            Script &s = scripts[next++];
            std::fflush(nullptr);
            s.started = Clock::now();
            s.pid = fork();
            if (s.pid == 0) {
                close(sfd);
                run_child(settings, s, parent, mask);
            }
            if (s.pid < 0) {
                s.status = SCRIPT_BOARD_DIED;
                s.reason = s.name + ": cannot start its board: " + std::strerror(errno);
                std::printf("FAIL %s\n", s.reason.c_str());
                t.count(s.status);
                ++t.ended;
                continue;
            }
            ++t.running;
        }
        // Once stopped, a board stuck where a stop cannot reach it (module
        // code that never returns) is killed after a while.
        pollfd p{sfd, POLLIN, 0};
        int ready = poll(&p, 1, t.stopped ? 5000 : -1);
        if (ready == 0 && t.stopped)
            for (const Script &s : scripts)
                if (s.pid > 0 && s.status < 0)
                    kill(s.pid, SIGKILL);
        if (ready <= 0)
            continue;
        signalfd_siginfo si;
        if (read(sfd, &si, sizeof si) != sizeof si)
            continue;
        if (si.ssi_signo != SIGCHLD) {
            // A stop: every board stops at once; what finished is kept.
            if (!t.stopped)
                for (const Script &s : scripts)
                    if (s.pid > 0 && s.status < 0)
                        kill(s.pid, int(si.ssi_signo));
            t.stopped = t.stopped ? t.stopped : int(si.ssi_signo);
            continue;
        }
        int st;
        pid_t pid;
        while ((pid = waitpid(-1, &st, WNOHANG)) > 0) {
            auto it =
                std::find_if(scripts.begin(), scripts.end(), [pid](const Script &s) { return s.pid == pid; });
            if (it != scripts.end())
                ended(*it, st, t);
        }
    }
    return t;
}

}  // namespace

int run_suite(const Settings &settings)
{
    std::vector<Script> scripts;
    std::string out;
    if (!list_scripts(settings.scripts, scripts) || !make_folders(settings, scripts, out))
        return SCRIPT_UNREADABLE;

    sigset_t events, mask;
    sigemptyset(&events);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&events, sig);
    sigprocmask(SIG_BLOCK, &events, &mask);
    int sfd = signalfd(-1, &events, SFD_CLOEXEC);
    if (sfd < 0) {
        std::perror("board: signalfd");
        return SCRIPT_UNREADABLE;
    }
    const Clock::time_point begun = Clock::now();
    const Tally t = run_boards(settings, scripts, sfd, mask);
    close(sfd);
    sigprocmask(SIG_SETMASK, &mask, nullptr);

    const double total = std::chrono::duration<double>(Clock::now() - begun).count();
    std::string summary = std::to_string(scripts.size()) +
                          (scripts.size() == 1 ? " script: " : " scripts: ") + std::to_string(t.passed) +
                          " passed, " + std::to_string(t.ended - t.passed) + " failed";
    if (t.ended < scripts.size())
        summary += ", " + std::to_string(scripts.size() - t.ended) + " not run";
    if (t.stopped)
        summary += std::string("; stopped by SIG") + sigabbrev_np(t.stopped);
    std::printf("board: %s, in %s; output in %s\n", summary.c_str(), host_seconds(total).c_str(),
                out.c_str());
    std::fflush(stdout);

    int status = t.stopped ? SCRIPT_INTERRUPTED + t.stopped : t.worst;
    if (!settings.junit.empty()) {
        std::vector<CaseReport> reports;
        for (const Script &s : scripts)
            reports.push_back(report_of(s));
        std::string why;
        if (!write_junit(settings.junit, "board", reports, total, &why)) {
            std::fprintf(stderr, "board: --junit: %s\n", why.c_str());
            if (status == SCRIPT_PASSED)
                status = SCRIPT_FAILED;
        }
    }
    return status;
}

}  // namespace board
