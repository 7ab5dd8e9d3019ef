// The debugger server with the real client: Debian's gdb-multiarch in batch
// mode against the board as shipped (--mips), in scripted runs that hold the
// boot for it (--gdb-wait) and in console sessions it attaches to.
#include "cannot_run.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void spit(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

bool have_gdb() { return system("command -v gdb-multiarch > /dev/null 2>&1") == 0; }

// A process with its output and errors in files (the same file when they
// name one), its input from `in` (none: /dev/null).
pid_t spawn(const std::vector<std::string> &argv, const std::string &out, const std::string &err, int in = -1)
{
    pid_t pid = fork();
    if (pid == 0) {
        int i = in >= 0 ? in : open("/dev/null", O_RDONLY),
            o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
            e = err == out ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        setpgid(0, 0);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// The exit status, or -1 when it did not end in time (it is then killed).
int wait_for(pid_t pid, std::chrono::seconds limit = 120s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The port the board said it took, once it has said so.
int port_of(const std::string &err_file)
{
    std::regex line("GDB server on 127\\.0\\.0\\.1:([0-9]+)");
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
        std::smatch m;
        std::string err = slurp(err_file);
        if (std::regex_search(err, m, line))
            return std::stoi(m[1]);
    }
    return -1;
}

// The board's modules and the fault test module, with their debug copies.
std::string module_dir(const harness::TempDir &dir)
{
    namespace fs = std::filesystem;
    std::string m = dir.path() + "/modules";
    fs::create_directories(m + "/debug");
    for (const char *from : {SIM_MIPS_MODULE_DIR, SIM_MIPS_TEST_MODULE_DIR})
        for (auto &e : fs::directory_iterator(from)) {
            std::string name = e.path().filename().string();
            if (e.path().extension() != ".o" || fs::exists(m + "/" + name))
                continue;
            fs::create_symlink(e.path(), m + "/" + name);
            if (fs::exists(std::string(from) + "/debug/" + name))
                fs::create_symlink(std::string(from) + "/debug/" + name, m + "/debug/" + name);
        }
    return m;
}

struct Debugged {
    std::string gdb, board_out, board_err;
    int gdb_status = -1, board_status = -1;
};

std::vector<std::string> gdb_argv(int port, const std::string &commands)
{
    return {"gdb-multiarch",
            "-batch",
            "-nx",
            "-x",
            BOARD_GDB_SCRIPT,
            "-ex",
            "target remote 127.0.0.1:" + std::to_string(port),
            "-x",
            commands};
}

// A scripted run held at its boot for gdb-multiarch, which runs `commands`.
Debugged debug_script(const std::string &script, const std::string &commands)
{
    harness::TempDir dir;
    std::string d = dir.path();
    spit(d + "/run.board", script);
    spit(d + "/commands.gdb", commands);
    pid_t board = spawn({BOARD_PROGRAM, "--mips", "--modules", module_dir(dir), "--gdb", "0", "--gdb-wait",
                         "--script", d + "/run.board"},
                        d + "/board.out", d + "/board.err");
    Debugged r;
    int port = port_of(d + "/board.err");
    if (port > 0) {
        pid_t gdb = spawn(gdb_argv(port, d + "/commands.gdb"), d + "/gdb.out", d + "/gdb.out");
        r.gdb_status = wait_for(gdb);
    }
    r.board_status = wait_for(board);
    r.gdb = slurp(d + "/gdb.out");
    r.board_out = slurp(d + "/board.out");
    r.board_err = slurp(d + "/board.err");
    return r;
}

void contains_in_order(const std::string &text, const std::vector<std::string> &lines)
{
    size_t at = 0;
    for (const std::string &l : lines) {
        size_t found = text.find(l, at);
        ASSERT_NE(found, std::string::npos) << "no '" << l << "' after offset " << at << " in:\n" << text;
        at = found + l.size();
    }
}

class GdbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_gdb())
            SKIP_OR_FAIL_IN_CI("gdb-multiarch is not installed (scripts/deps test installs it)");
    }
};

// ---- scripted runs: one table ----

struct Scenario {
    const char *name;
    std::string script;              // the board's
    std::string commands;            // gdb-multiarch's
    std::vector<std::string> shown;  // in gdb's output, in this order
    int board_status = 0;
    std::string board_says;  // in the board's output or errors
};

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

class Debugging : public GdbTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Debugging, Scenario)
{
    const Scenario &s = GetParam();
    Debugged r = debug_script(s.script, s.commands);
    contains_in_order(r.gdb, s.shown);
    EXPECT_EQ(r.board_status, s.board_status) << r.board_out << r.board_err;
    EXPECT_NE((r.board_out + r.board_err).find(s.board_says), std::string::npos)
        << r.board_out << r.board_err;
}

const Scenario SCENARIOS[] = {
    // A request on brdio's device stops in its ioctl, with the request's
    // arguments and, at its end, what it returned.
    {"ioctl_breakpoint_arguments_and_finish",
     "brdio restore\nexpect restore-default request 0\n",
     "break brdio_ioctl\ncontinue\nprint/x cmd\nx/wx arg\nfinish\ncontinue\n",
     {"Breakpoint 1, brdio_ioctl (", "brdio.cpp:86", "$1 = 0x80044801", "0x400000:\t0x",
      "Value returned is $2 = 0", "exited normally"},
     0,
     "brdio: restore-default request 0 (none)"},
    // Set at the boot's first instruction, before any module is known: it
    // takes once brdio is loaded, and its first poll stops there.
    {"breakpoint_before_brdio_loads_and_bt_from_its_timer",
     "advance 1s\n",
     "break brdio_gpiomonitor\ncontinue\nbt\ndelete\ncontinue\n",
     {"Breakpoint 1 (brdio_gpiomonitor) pending.", "Breakpoint 1, brdio_gpiomonitor (",
      "#0  brdio_gpiomonitor (data=0) at ", "brdio.cpp:41", "exited normally"},
     0,
     "clock moved on by 1.00 s"},
    // The button held: each poll that finds it pressed counts.
    {"watchpoint_on_brdios_poll_counter",
     "button hold 1s\nadvance 2s\n",
     "break brdio_gpiomonitor\ncontinue\ndelete\nwatch btick\ncontinue\ncontinue\ndelete\ncontinue\n",
     {"Hardware watchpoint 2: btick", "Old value = 0", "New value = 1", "Old value = 1", "New value = 2",
      "exited normally"}},
    // A hardware-style breakpoint is the same hook as a software one.
    {"read_watchpoint_on_brdios_poll_counter",
     "button hold 1s\nadvance 1s\n",
     "break brdio_gpiomonitor\ncontinue\ndelete\nrwatch btick\ncontinue\ndelete\ncontinue\n",
     {"Hardware read watchpoint 2: btick", "Value = 0", "exited normally"}},
    {"step_through_a_line",
     "brdio restore\n",
     "hbreak brdio_ioctl\ncontinue\nnext\ninfo line\ncontinue\n",
     {"brdio.cpp:86", "88\t    if ((IOC_DIR(cmd)", "Line 88 of", "exited normally"}},
    // A fault with no fix-up stops at its source line; going on, the kernel
    // fails its self-check as on the board.
    {"fault_with_no_fixup_stops_at_its_line",
     "insmod gdbfault\n",
     "continue\ncontinue\n",
     {"Program received signal SIGSEGV", "init_module () at ", "gdbfault.cpp:11", "return (int)*guard;",
      "exited with code 03"},
     3,
     "faulted reading"},
    {"modules_follow_rmmod_and_insmod",
     "rmmod zonelit\nbrdio restore\ninsmod zonelit\nbrdio restore\n",
     "break brdio_ioctl\ncontinue\ninfo sharedlibrary\necho ==\\n\ncontinue\ninfo sharedlibrary\necho ==\\n\n"
     "continue\n",
     {"brdio_ioctl (", "debug/wlandrv.o\n==", "brdio_ioctl (", "debug/wlandrv.o\n",
      "debug/zonelit.o\n==", "exited normally"}},
    // The watchdog restarts the board: the modules are loaded anew, and the
    // breakpoint is met in the new brdio.
    {"modules_follow_a_watchdog_restart",
     "watchdog off\nadvance 25s\nexpect restart\nbrdio restore\n",
     "break brdio_ioctl\ncontinue\ninfo sharedlibrary\ncontinue\n",
     {"board: the board restarted: boot 2 at 25.00 s of board time", "brdio_ioctl (", "brdio.cpp:86",
      "debug/brdio.o", "debug/zonelit.o", "exited normally"},
     0,
     "watchdog: no keeper request for"},
    // --gdb-wait holds the boot before brdio's init_module runs.
    {"gdb_wait_stops_in_init_module",
     "uptime\n",
     "set stop-on-solib-events 1\ncontinue\nframe\nset stop-on-solib-events 0\ncontinue\n",
     {"Stopped due to shared library event", "Inferior loaded ", "debug/brdio.o", "#0  init_module () at ",
      "exited normally"}},
    // The client ends the board: the run ends with its own status and line.
    {"kill_ends_the_run", "uptime\n", "kill\n", {"killed"}, 128 + 9, "killed by the debugger"},
};

INSTANTIATE_TEST_SUITE_P(Mips, Debugging, ::testing::ValuesIn(SCENARIOS),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- console sessions a client attaches to ----

// The board with its console on a pipe that stays open, until it is closed.
class Session {
public:
    explicit Session(std::vector<std::string> extra = {})
    {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> argv{BOARD_PROGRAM, "--mips", "--gdb", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        input_ = p[1];
        pid_ = spawn(argv, d() + "/board.out", d() + "/board.err", p[0]);
        close(p[0]);
        port_ = port_of(d() + "/board.err");
    }
    ~Session()
    {
        if (pid_ > 0 && status_ < 0)
            end();
    }
    int port() const { return port_; }
    std::string d() const { return dir_.path(); }
    std::string err() const { return slurp(d() + "/board.err"); }
    // The console's input ends: the session with it.
    int end()
    {
        close(input_);
        status_ = wait_for(pid_);
        return status_;
    }
    int wait() { return status_ = wait_for(pid_); }
    // gdb-multiarch with `commands`; `during` runs while it does.
    std::string gdb(const std::string &commands, std::function<void(pid_t, const std::string &)> during = {})
    {
        spit(d() + "/commands.gdb", commands);
        pid_t g = spawn(gdb_argv(port_, d() + "/commands.gdb"), d() + "/gdb.out", d() + "/gdb.out");
        if (during)
            during(g, d() + "/gdb.out");
        wait_for(g);
        return slurp(d() + "/gdb.out");
    }

private:
    harness::TempDir dir_;
    pid_t pid_ = -1;
    int input_ = -1, port_ = -1, status_ = -1;
};

bool wait_for_text(const std::string &file, const std::string &text, std::chrono::seconds limit = 60s)
{
    for (auto deadline = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms))
        if (slurp(file).find(text) != std::string::npos)
            return true;
    return false;
}

// While the client holds the CPU, the board's clock stands: the uptime
// before and after a two-second stop is the same. Monitor commands are the
// console's, their output shown by the client; the board runs on after a
// detach.
TEST_F(GdbTest, MonitorCommandsAndTheClockStandingWhileStopped)
{
    Session s;
    ASSERT_GT(s.port(), 0) << s.err();
    std::string out = s.gdb("monitor uptime\nshell sleep 4\nmonitor uptime\nmonitor brdio restore\n"
                            "monitor button hold 10s\nmonitor no-such-command\ndetach\n");
    // Once it goes on, the clock goes on from where it stood: the next
    // client finds it further, but by less than the stop's four seconds.
    std::string next = s.gdb("monitor uptime\ndetach\n");
    std::regex up("up [0-9.]+ s \\(([0-9]+) ticks\\)");
    std::vector<long> ticks;
    for (const std::string *o : {&out, &next})
        for (auto it = std::sregex_iterator(o->begin(), o->end(), up); it != std::sregex_iterator(); ++it)
            ticks.push_back(std::stol((*it)[1]));
    ASSERT_EQ(ticks.size(), 3u) << out << next;
    EXPECT_EQ(ticks[0], ticks[1]) << out;
    EXPECT_GT(ticks[2], ticks[1]) << next;
    EXPECT_LT(ticks[2], ticks[1] + 400) << next;
    contains_in_order(out, {"brdio: restore-default request 0 (none)",
                            "reset button: pressed, let go in 10.00 s", "no-such-command", "detached"});
    EXPECT_EQ(s.end(), 0) << s.err();
}

// Ctrl-C at the client between module calls: the board says where it is,
// the modules' state is read, and a kill ends the session with its status.
TEST_F(GdbTest, CtrlCBetweenModuleCallsThenKill)
{
    Session s;
    ASSERT_GT(s.port(), 0) << s.err();
    std::string going = s.d() + "/going";
    std::string out = s.gdb("shell touch " + going + "\ncontinue\nprint btick\nkill\n",
                            [&](pid_t gdb, const std::string &) {
                                for (int i = 0; i < 3000 && !std::filesystem::exists(going); ++i)
                                    std::this_thread::sleep_for(20ms);
                                std::this_thread::sleep_for(500ms);
                                kill(gdb, SIGINT);
                            });
    contains_in_order(out, {"board: stopped between module calls at ", "of board time",
                            "Program received signal SIGINT", "$1 = 0", "killed"});
    EXPECT_EQ(s.wait(), 128 + 9);
    EXPECT_NE(s.err().find("board: the debugger killed the board: the console session ends"),
              std::string::npos)
        << s.err();
}

int connect_to(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval t{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    return fd;
}

std::string ask(int fd, const std::string &packet)
{
    std::string framed = "$" + packet + "#";
    unsigned sum = 0;
    for (char c : packet)
        sum += uint8_t(c);
    char cs[3];
    std::snprintf(cs, sizeof cs, "%02x", sum & 0xff);
    framed += cs;
    (void)!write(fd, framed.data(), framed.size());
    std::string got;
    char buf[512];
    while (got.find('#') == std::string::npos || got.size() < got.find('#') + 3) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    return got;
}

// One client at a time; one that goes away while the CPU stands lets the
// board run on, and the next is served.
TEST_F(GdbTest, SecondClientRefusedAndOneThatLeavesLetsTheBoardRunOn)
{
    Session s;
    ASSERT_GT(s.port(), 0) << s.err();
    int first = connect_to(s.port());
    ASSERT_GE(first, 0);
    EXPECT_EQ(ask(first, "?").substr(0, 5), "+$T05");
    int second = connect_to(s.port());
    ASSERT_GE(second, 0);
    char c;
    EXPECT_EQ(read(second, &c, 1), 0) << "the second client was not refused";
    close(second);
    close(first);
    EXPECT_TRUE(wait_for_text(s.d() + "/board.err", "board: the debugger went away: the board runs on"))
        << s.err();
    int third = connect_to(s.port());
    ASSERT_GE(third, 0);
    EXPECT_EQ(ask(third, "?").substr(0, 5), "+$T05");
    EXPECT_EQ(ask(third, "m0,4"), "+$E14#aa");  // nothing backs address 0 between calls
    close(third);
    EXPECT_EQ(s.end(), 0) << s.err();
}

// A scripted run under --gdb is the same run: stuck reading a script that
// does not come, it ends at its time limit's last resort naming the line
// it was at, as without a server.
TEST(GdbScript, TimeOutNamesTheLineAsWithoutTheServer)
{
    std::vector<std::string> lines;
    for (bool gdb : {false, true}) {
        harness::TempDir dir;
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        std::vector<std::string> argv{BOARD_PROGRAM, "--mips", "--script", "-", "--timeout", "1s"};
        if (gdb)
            argv.insert(argv.end(), {"--gdb", "0"});
        pid_t pid = spawn(argv, dir.path() + "/out", dir.path() + "/err", p[0]);
        close(p[0]);
        ASSERT_EQ(write(p[1], "uptime\n", 7), 7);
        EXPECT_EQ(wait_for(pid, 60s), 124);
        close(p[1]);
        std::string err = slurp(dir.path() + "/err");
        size_t at = err.find("board: -:");
        ASSERT_NE(at, std::string::npos) << err;
        lines.push_back(err.substr(at));
    }
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(lines[0].find("board: -:0:"), std::string::npos) << lines[0];
}

// A step from between module calls ends at the next call's first
// instruction.
TEST_F(GdbTest, StepFromBetweenCallsStopsAtTheNextCallsFirstInstruction)
{
    Session s;
    ASSERT_GT(s.port(), 0) << s.err();
    std::string out = s.gdb("sharedlibrary\nstepi\ninfo symbol $pc\ndetach\n");
    EXPECT_TRUE(
        std::regex_search(out, std::regex("\n[^+\n]* in section \\.text of [^\n]*/debug/[a-z]+\\.o\n")))
        << out;
    EXPECT_EQ(s.end(), 0) << s.err();
}

// ---- what the launcher refuses ----

struct Refusal {
    const char *name;
    std::vector<std::string> args;
    std::string line;
};

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, WithOneLine)
{
    harness::TempDir dir;
    std::vector<std::string> argv{BOARD_PROGRAM};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    pid_t pid = spawn(argv, dir.path() + "/out", dir.path() + "/err");
    EXPECT_EQ(wait_for(pid), 2);
    EXPECT_EQ(slurp(dir.path() + "/err"), GetParam().line + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Options, Refused,
    ::testing::Values(
        Refusal{"host_flavour",
                {"--gdb", "0"},
                "board: --gdb debugs the emulated CPU of --mips; the host flavour's modules are native "
                "code: gdb -p $(cat <run dir>/board.pid)"},
        Refusal{"suite",
                {"--mips", "--gdb", "0", "--script", "a.board", "b.board"},
                "board: --gdb debugs one board: a single script, not a suite"},
        Refusal{"wait_without_server", {"--mips", "--gdb-wait"}, "board: --gdb-wait needs --gdb"},
        Refusal{"bad_port",
                {"--mips", "--gdb", "x:99999", "--script", "-"},
                "board: --gdb: not a port: '99999'"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
