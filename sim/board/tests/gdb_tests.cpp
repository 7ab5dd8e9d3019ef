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

// A process with its standard streams in files; stdin from `in` (or /dev/null).
pid_t spawn(const std::vector<std::string> &argv, const std::string &out, const std::string &err,
            const std::string &in = "/dev/null")
{
    pid_t pid = fork();
    if (pid == 0) {
        int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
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
     "break brdio_ioctl\ncontinue\nprint/x cmd\nfinish\ncontinue\n",
     {"Breakpoint 1, brdio_ioctl (", "brdio.cpp:86", "$1 = 0x80044801", "Value returned is $2 = 0",
      "exited normally"},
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
    {"step_through_a_line",
     "brdio restore\n",
     "break brdio_ioctl\ncontinue\nnext\ninfo line\ncontinue\n",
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
     {"brdio_ioctl (", "brdio.cpp:86", "debug/brdio.o", "debug/zonelit.o", "exited normally"},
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

}  // namespace
