// The suite runner: a process a script, at most `jobs` at once, each in its
// output folder (its standard output and errors in files there, its relative
// paths resolved there), so that scripts running side by side never meet and
// each writes the same bytes however many run at once.
#include "suite.hpp"
#include "junit.hpp"
#include "script/script.hpp"
#include "kernel/escape.hpp"
#include "run_dir.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sstream>
#include <stdio_ext.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace board {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Script {
    std::string path;   // as the child opens it
    std::string name;   // in the report
    std::string shown;  // in lines: the name escaped
    std::string dir;    // its output folder
    pid_t pid = -1;
    Clock::time_point started;
    int status = -1;  // the exit status, once ended
    double seconds = 0;
    std::string reason;  // why it did not pass
    std::string lost;    // why output it wrote was lost, as its process said
};

bool ends_with_board(const std::string &name)
{
    return name.size() > 6 && name.compare(name.size() - 6, 6, ".board") == 0;
}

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

// A line of the runner's naming a file: its bytes escaped, as in every
// message of the board.
std::string shown(const std::string &path) { return sim::printable(path); }

void add_script(std::vector<Script> &out, const std::string &path)
{
    out.emplace_back();
    out.back().path = out.back().name = path;
    out.back().shown = shown(path);
}

using FolderId = std::pair<dev_t, ino_t>;

// The *.board files of folder `dir` (ending in '/') and of its subfolders
// into `paths`. A linked folder is searched as any other, each real folder
// once however many links lead to it; a link back to a folder being searched
// would never end, and refuses the run. Every *.board entry that is no folder
// is a script, a link to nothing too: it then fails as unreadable rather than
// go unseen. False, with the reason in `why`, when a folder cannot be read.
bool search(const std::string &dir, std::vector<FolderId> &within, std::set<FolderId> &seen,
            std::vector<std::string> &paths, std::string *why)
{
    std::error_code ec;
    std::vector<std::string> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path().filename().string());
    if (ec) {
        *why = "cannot read " + shown(dir) + ": " + ec.message();
        return false;
    }
    // Sorted, so that a folder reached twice is named the same way each run.
    std::sort(entries.begin(), entries.end());
    for (const std::string &name : entries) {
        const std::string path = dir + name;
        struct stat st;
        const bool found = stat(path.c_str(), &st) == 0;
        if (!found || !S_ISDIR(st.st_mode)) {
            if (ends_with_board(name))
                paths.push_back(path);
            continue;
        }
        const FolderId id{st.st_dev, st.st_ino};
        if (std::find(within.begin(), within.end(), id) != within.end()) {
            *why = "cannot search " + shown(path) + ": a link loop (it leads back to a folder it is in)";
            return false;
        }
        if (!seen.insert(id).second)
            continue;
        within.push_back(id);
        if (!search(path + "/", within, seen, paths, why))
            return false;
        within.pop_back();
    }
    return true;
}

// The scripts the arguments name, in order: a folder gives its *.board
// files, its subfolders' too, sorted by path. False, with the reason in
// `why`, when a folder holds none or cannot be searched.
bool list_scripts(const std::vector<std::string> &args, std::vector<Script> &out, std::string *why)
{
    for (const std::string &arg : args) {
        struct stat st;
        if (stat(arg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            add_script(out, arg);
            continue;
        }
        std::vector<std::string> paths;
        std::vector<FolderId> within{{st.st_dev, st.st_ino}};
        std::set<FolderId> seen(within.begin(), within.end());
        if (!search(arg.back() == '/' ? arg : arg + "/", within, seen, paths, why))
            return false;
        if (paths.empty()) {
            *why = "no scripts (*.board) in " + shown(arg);
            return false;
        }
        std::sort(paths.begin(), paths.end());
        for (const std::string &path : paths)
            add_script(out, path);
    }
    return true;
}

// The file in the output folder that keeps a second run out of it while
// this one runs.
constexpr const char *LOCK_FILE = ".board.lock";

// A folder a script, named after the script's file; a name already taken
// (the same file name in another folder, or a name such as `x-2` itself)
// gets the first number free.
void name_folders(std::vector<Script> &scripts, const std::string &out)
{
    std::set<std::string> taken{LOCK_FILE};
    for (Script &s : scripts) {
        std::string base = s.name == "-" ? "stdin" : s.name.substr(s.name.rfind('/') + 1);
        if (ends_with_board(base))
            base.resize(base.size() - 6);
        std::string name = base;
        for (int n = 2; !taken.insert(name).second; ++n)
            name = base + "-" + std::to_string(n);
        s.dir = out + "/" + name;
    }
}

// Says that the output of this process was lost, to the runner, on `fd`: one
// write, whole, however many boards say so at once.
void say_lost(int fd, const std::string &why)
{
    std::string line = std::to_string(getpid()) + " " + why.substr(0, 1024);
    for (char &c : line)
        if (c == '\n')
            c = ' ';
    line += '\n';
    (void)!write(fd, line.data(), line.size());
}

// The child: the script in its folder, its output and errors to files there.
[[noreturn]] void run_child(const Settings &settings, const Script &s, pid_t parent, const sigset_t &mask,
                            int lost_fd)
{
    setpgid(0, 0);  // the terminal's Ctrl-C reaches the runner alone, which stops each
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(SCRIPT_INTERRUPTED + SIGTERM);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    int out = open((s.dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((s.dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || chdir(s.dir.c_str()) != 0) {
        say_lost(lost_fd, "cannot write in " + s.dir + ": " + std::strerror(errno));
        _exit(SCRIPT_FAILED);
    }
    // What the runner's streams hold (bytes not yet written, an error met
    // writing to a reader that left) is the runner's, not the board's.
    for (std::FILE *f : {stdout, stderr}) {
        __fpurge(f);
        clearerr(f);
    }
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    // The runner's standard output may have failed (a full disk) before the
    // fork: its error is not this script's.
    std::clearerr(stdout);
    if (s.path != "-") {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        close(null);
    }
    ScriptOutput output;
    output.out_name = s.dir + "/stdout";
    output.err_name = s.dir + "/stderr";
    int status = run_script_file(settings, s.path, s.name, output);
    if (std::string why; output.lost.empty() && !save_coverage(s.dir, why))
        output.lost = why;
    if (!output.lost.empty())
        say_lost(lost_fd, output.lost);
    _exit(status);
}

// The one line saying why a script did not pass: the output it lost, the
// signal that ended its board, or the last line of its errors, which names
// the script and the line.
std::string reason_of(const Script &s, int wait_status, bool stopped)
{
    if (!s.lost.empty())
        return s.shown + ": " + s.lost;
    if (WIFSIGNALED(wait_status)) {
        int sig = WTERMSIG(wait_status);
        return s.shown + (stopped ? ": killed by SIG" : ": the board died: killed by SIG") +
               sigabbrev_np(sig) + " (" + strsignal(sig) + ")";
    }
    if (!stopped && s.status == SCRIPT_BOARD_DIED && WEXITSTATUS(wait_status) > SCRIPT_INTERRUPTED) {
        int sig = WEXITSTATUS(wait_status) - SCRIPT_INTERRUPTED;
        return s.shown + ": the board died: stopped by SIG" + sigabbrev_np(sig) + " (" + strsignal(sig) +
               "), a signal to its board alone";
    }
    std::string err = read_file(s.dir + "/stderr");
    while (!err.empty() && err.back() == '\n')
        err.pop_back();
    std::string last = err.substr(err.rfind('\n') + 1);
    if (last.compare(0, 7, "board: ") == 0)
        last.erase(0, 7);
    if (last.compare(0, s.shown.size() + 1, s.shown + ":") == 0)
        return last;
    return s.shown + ": " +
           (last.empty() ? "ended with status " + std::to_string(WEXITSTATUS(wait_status))
                         : sim::printable(last));
}

// How bad an outcome is, for the run's status: a dead board, a time-out, a
// failed line, a script that checks nothing, an unreadable script.
int rank(int status)
{
    switch (status) {
    case SCRIPT_PASSED:
        return 0;
    case SCRIPT_UNREADABLE:
        return 1;
    case SCRIPT_CHECKED_NOTHING:
        return 2;
    case SCRIPT_FAILED:
        return 3;
    case SCRIPT_TIMED_OUT:
        return 4;
    default:
        return 5;  // a dead board, or a process that died
    }
}

int worse(int a, int b) { return rank(b) > rank(a) ? b : a; }

// What a script that did not pass met, as a CI system sorts it: a failed
// line is a failure, all else an error of its kind.
const char *error_type(const Script &s)
{
    if (!s.lost.empty())
        return "output lost";
    switch (s.status) {
    case SCRIPT_FAILED:
        return nullptr;
    case SCRIPT_UNREADABLE:
        return "unreadable";
    case SCRIPT_CHECKED_NOTHING:
        return "checked nothing";
    case SCRIPT_TIMED_OUT:
        return "time-out";
    case SCRIPT_BOARD_DIED:
        return "board died";
    default:
        return s.status > SCRIPT_INTERRUPTED ? "interrupted" : "board died";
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
    const char *type = error_type(s);
    r.kind = s.status == SCRIPT_PASSED ? CaseReport::Kind::Passed
             : type                    ? CaseReport::Kind::Error
                                       : CaseReport::Kind::Failed;
    r.type = type ? type : "";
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

// A script's folder is new, empty, or one a run of the board left; false,
// with the reason in `why`, when it is none of these.
bool fresh_or_ours(const std::string &dir, std::string *why)
{
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        *why = "--out: cannot read " + shown(dir) + ": " + std::strerror(errno);
        return false;
    }
    std::error_code ec;
    if (S_ISDIR(st.st_mode) && (fs::is_empty(dir, ec) || (fs::is_regular_file(dir + "/stdout", ec) &&
                                                          fs::is_regular_file(dir + "/stderr", ec))))
        return true;
    *why = "--out: " + shown(dir) +
           " holds what no run of the board wrote (no stdout and stderr); choose another folder";
    return false;
}

// The output folder for this run alone: a lock on a file in it, held until
// the run's process ends however it ends, so that a lock a killed run left
// is no lock. The boards do not hold it: one stuck after its runner was
// killed must not keep the folder from the next run.
bool lock_folder(const std::string &out, int &fd, std::string *why)
{
    const std::string file = out + "/" + LOCK_FILE;
    fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        *why = "--out: cannot open " + shown(file) + ": " + std::strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char text[32] = {};
        (void)!pread(fd, text, sizeof text - 1, 0);
        *why = "--out: " + shown(out) + " is in use by process " + std::to_string(std::atol(text)) +
               "; wait for it to end or choose another folder";
        return false;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
        *why = "--out: cannot write " + shown(file) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The output folder (a fresh one unless asked for; its parents made as
// needed) and a folder in it for each script; false, with the reason in
// `why`, when one cannot be made or the folder is in use.
bool make_folders(const Settings &settings, std::vector<Script> &scripts, std::string &out, int &lock_fd,
                  std::string *why)
{
    out = settings.out_dir;
    std::error_code ec;
    if (out.empty()) {
        std::string tmpl = scratch_folder() + "/board-suite.XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            *why = "cannot create an output folder " + shown(tmpl) + ": " + std::strerror(errno);
            return false;
        }
        out = tmpl;
    } else if (fs::create_directories(out, ec); ec) {
        *why = "--out: cannot create " + shown(out) + ": " + ec.message();
        return false;
    }
    out = absolute(out);
    if (!lock_folder(out, lock_fd, why))
        return false;
    name_folders(scripts, out);
    // Nothing of an earlier run stays: a folder a run of the board left
    // (its stdout and stderr in it) is emptied; one it did not leave is
    // someone else's, and the run is refused before anything is removed.
    for (const Script &s : scripts)
        if (!fresh_or_ours(s.dir, why))
            return false;
    for (Script &s : scripts) {
        s.path = absolute(s.path);
        if (fs::exists(s.dir, ec))
            for (const fs::directory_entry &e : fs::directory_iterator(s.dir, ec))
                if (fs::remove_all(e.path(), ec); ec)
                    break;
        if (ec || (mkdir(s.dir.c_str(), 0755) != 0 && errno != EEXIST)) {
            *why = "--out: cannot create " + shown(s.dir) + ": " + (ec ? ec.message() : std::strerror(errno));
            return false;
        }
    }
    return true;
}

// The runner's own lines, each written whole and checked: the first reason
// one could not be written is kept.
std::string stdout_lost;

void say(const std::string &line)
{
    errno = 0;
    if ((std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0 ||
         std::ferror(stdout)) &&
        stdout_lost.empty())
        stdout_lost = std::string("cannot write standard output: ") + std::strerror(errno ? errno : EIO);
}

// Where to look for what a script that did not pass wrote, for its line
// and its report: folders get numbers (`x-2`) that its name does not say.
std::string in_folder(const Script &s) { return "; output in " + shown(s.dir); }

// How the boards fared, as they end.
struct Tally {
    size_t running = 0, passed = 0, ended = 0;
    int stopped = 0;  // the signal that stopped the run
    int worst = SCRIPT_PASSED;

    void count(int status) { worst = worse(worst, status); }
};

// A board ended with wait status `st`: its line, and the tally. A board that
// a signal ended, when the runner was not stopped, died: only a stop of the
// runner's own is an interruption.
void ended(Script &s, int st, Tally &t)
{
    --t.running;
    ++t.ended;
    s.seconds = std::chrono::duration<double>(Clock::now() - s.started).count();
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : SCRIPT_INTERRUPTED + WTERMSIG(st);
    if (!t.stopped && s.status > SCRIPT_INTERRUPTED)
        s.status = SCRIPT_BOARD_DIED;
    // Lost output is the reason of a run that passed or failed a line; a
    // worse outcome keeps its own.
    if (s.status != SCRIPT_PASSED && s.status != SCRIPT_FAILED)
        s.lost.clear();
    if (s.status == SCRIPT_PASSED && s.lost.empty()) {
        ++t.passed;
        say("PASS " + s.shown + " " + host_seconds(s.seconds) + "\n");
        return;
    }
    // Output lost by a run that otherwise passed fails it all the same.
    if (s.status == SCRIPT_PASSED)
        s.status = SCRIPT_FAILED;
    s.reason = reason_of(s, st, t.stopped) + in_folder(s);
    say("FAIL " + s.reason + "\n");
    // After a stop, the boards it ended do not count as failures of their own.
    if (!t.stopped || s.status < SCRIPT_INTERRUPTED)
        t.count(s.status);
}

// Reads what the boards said of their lost output (`pid why` a line) into
// their scripts.
void read_lost(int fd, std::string &pending, std::vector<Script> &scripts)
{
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        pending.append(buf, size_t(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        const std::string line = pending.substr(0, nl);
        const pid_t pid = pid_t(std::atol(line.c_str()));
        for (Script &s : scripts)
            if (s.pid == pid && s.status < 0)
                s.lost = line.substr(line.find(' ') + 1);
    }
}

// Runs the scripts, `jobs` boards at once, each in a forked process, until
// all have ended or a stop signal (read on `sfd`) ended the run.
Tally run_boards(const Settings &settings, std::vector<Script> &scripts, int sfd, const sigset_t &mask,
                 int lost_fd[2], int lock_fd)
{
    const unsigned jobs =
        settings.jobs ? settings.jobs : unsigned(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    const pid_t parent = getpid();
    Tally t;
    size_t next = 0;
    std::string lost_pending;
    while (t.running > 0 || (next < scripts.size() && !t.stopped)) {
        while (!t.stopped && t.running < jobs && next < scripts.size()) {
            Script &s = scripts[next++];
            std::fflush(nullptr);
            s.started = Clock::now();
            s.pid = fork();
            if (s.pid == 0) {
                close(sfd);
                close(lost_fd[0]);
                close(lock_fd);
                run_child(settings, s, parent, mask, lost_fd[1]);
            }
            if (s.pid < 0) {
                s.status = SCRIPT_BOARD_DIED;
                s.reason = s.shown + ": cannot start its board: " + std::strerror(errno) + in_folder(s);
                say("FAIL " + s.reason + "\n");
                t.count(s.status);
                ++t.ended;
                continue;
            }
            ++t.running;
        }
        // Once stopped, a board stuck where a stop cannot reach it (module
        // code that never returns) is killed after a while.
        pollfd p[2] = {{sfd, POLLIN, 0}, {lost_fd[0], POLLIN, 0}};
        int ready = poll(p, 2, t.stopped ? 5000 : -1);
        if (ready == 0 && t.stopped)
            for (const Script &s : scripts)
                if (s.pid > 0 && s.status < 0)
                    kill(s.pid, SIGKILL);
        // What a board said before it ended is read before its end.
        read_lost(lost_fd[0], lost_pending, scripts);
        if (ready <= 0 || !(p[0].revents & POLLIN))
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

int refused_run(const Settings &settings, const std::string &why)
{
    std::fprintf(stderr, "board: %s\n", why.c_str());
    if (!settings.junit.empty()) {
        CaseReport r;
        r.name = "board";
        r.kind = CaseReport::Kind::Error;
        r.type = "refused";
        r.reason = why;
        std::string lost;
        if (!write_junit(settings.junit, "board", {r}, 0, &lost))
            std::fprintf(stderr, "board: --junit: %s\n", lost.c_str());
    }
    return SCRIPT_UNREADABLE;
}

int run_suite(const Settings &given)
{
    // Each board runs in its script's folder: the module folder is named as
    // from here. The boards' output goes to their files, never to the
    // runner's standard output or errors, closed or not.
    Settings settings = given;
    settings.modules.dir = absolute(settings.modules.dir);
    settings.stdout_closed = settings.stderr_closed = false;
    // A reader that goes away (`| head -1`) must not end the run: the
    // scripts still run and the report and the folders are still written;
    // the lost output is said once at the end and fails the run.
    signal(SIGPIPE, SIG_IGN);
    if (given.stdout_closed)
        stdout_lost = std::string("cannot write standard output: ") + std::strerror(EBADF);
    std::vector<Script> scripts;
    std::string out, why;
    int lock_fd = -1;
    if (!list_scripts(settings.scripts, scripts, &why) ||
        !make_folders(settings, scripts, out, lock_fd, &why))
        return refused_run(settings, why);

    sigset_t events, mask;
    sigemptyset(&events);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&events, sig);
    sigprocmask(SIG_BLOCK, &events, &mask);
    int sfd = signalfd(-1, &events, SFD_CLOEXEC);
    if (sfd < 0)
        return refused_run(settings, std::string("signalfd: ") + std::strerror(errno));
    // The boards say on this pipe why their output was lost: their own
    // errors may be where it could not be written.
    int lost_fd[2];
    if (pipe2(lost_fd, O_CLOEXEC) != 0 || fcntl(lost_fd[0], F_SETFL, O_NONBLOCK) != 0)
        return refused_run(settings, std::string("pipe: ") + std::strerror(errno));
    const Clock::time_point begun = Clock::now();
    const Tally t = run_boards(settings, scripts, sfd, mask, lost_fd, lock_fd);
    close(sfd);
    close(lost_fd[0]);
    close(lost_fd[1]);
    sigprocmask(SIG_SETMASK, &mask, nullptr);

    const double total = std::chrono::duration<double>(Clock::now() - begun).count();
    std::string summary = std::to_string(scripts.size()) +
                          (scripts.size() == 1 ? " script: " : " scripts: ") + std::to_string(t.passed) +
                          " passed, " + std::to_string(t.ended - t.passed) + " failed";
    if (t.ended < scripts.size())
        summary += ", " + std::to_string(scripts.size() - t.ended) + " not run";
    if (t.stopped)
        summary += std::string("; stopped by SIG") + sigabbrev_np(t.stopped);
    say("board: " + summary + ", in " + host_seconds(total) + "; output in " + shown(out) + "\n");

    int status = t.stopped ? SCRIPT_INTERRUPTED + t.stopped : t.worst;
    if (!settings.coverage.empty()) {
        std::vector<std::string> dirs;
        for (const Script &s : scripts)
            dirs.push_back(s.dir);
        if (!merge_coverage(dirs) || !write_coverage(settings))
            status = worse(status, SCRIPT_FAILED);
    }
    if (!settings.junit.empty()) {
        std::vector<CaseReport> reports;
        for (const Script &s : scripts)
            reports.push_back(report_of(s));
        if (!write_junit(settings.junit, "board", reports, total, &why)) {
            std::fprintf(stderr, "board: --junit: %s\n", why.c_str());
            status = worse(status, SCRIPT_FAILED);
        }
    }
    if (!stdout_lost.empty()) {
        std::fprintf(stderr, "board: %s\n", stdout_lost.c_str());
        status = worse(status, SCRIPT_FAILED);
    }
    close(lock_fd);
    return status;
}

}  // namespace board
