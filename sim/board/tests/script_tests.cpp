// Scripted runs of the board program: how each kind of outcome ends (status,
// what goes to standard output and to errors), that a run is the same byte
// for byte every time, stops, and suites of scripts.
#include "board_runs.hpp"
#include "cannot_run.h"
#include "tmux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <sys/mount.h>
#include <thread>

namespace {

using namespace board_runs;

// Command lines and scripts: how each ends, and the first line of errors
// after the boot's messages (all of them when the board never booted).
TEST(Script, OutcomesWithTheirStatusesAndMessages)
{
    BrokenModules broken;
    SlowBootModules slow;
    harness::TempDir files, compilers, no_zonelit;
    for (auto &e : std::filesystem::directory_iterator(BOARD_MODULE_DIR))
        if (e.path().filename() != "zonelit.so")
            std::filesystem::create_symlink(e.path(), no_zonelit.path() + "/" + e.path().filename().string());
    const std::string vcd = files.path() + "/t.vcd";
    std::ofstream(compilers.path() + "/mips-linux-gnu-g++") << "#!/bin/sh\n";
    std::filesystem::permissions(compilers.path() + "/mips-linux-gnu-g++", std::filesystem::perms::owner_all);
    const std::vector<std::string> script = {"--modules", broken.dir.path(), "--script", "-"};
    struct Case {
        const char *what;
        std::string script;
        int status;
        std::string err;                     // the line of errors that says why ("" for none)
        std::string out;                     // in the output
        size_t echoed;                       // commands run
        std::vector<std::string> args = {};  // the command line, when not a script on standard input
        bool boots = false;                  // with args: the board boots
        std::vector<std::string> env = {};   // variables set for the run ("NAME=value")
    } cases[] = {
        {"pass", "# a comment\n\nuptime\nexpect up 0.00 s\nexpect-not since boot 2\n", 0, "",
         "kcmd> uptime\nup 0.00 s (0 ticks) since boot 1", 1},
        {"unknown command", "uptime\nfrobnicate now\nuptime\n", 1,
         "board: -:2: unknown command 'frobnicate': ? lists the commands\n",
         "kcmd> frobnicate now\nunknown command 'frobnicate': ? lists the commands\n", 2},
        {"line numbers count blank and comment lines", "# one\n\n   # two\n\nuptime\nfrobnicate\n", 1,
         "board: -:6: unknown command 'frobnicate'", "kcmd> frobnicate\n", 2},
        {"failed command", "rmmod nosuch\n", 1, "board: -:1: rmmod: nosuch is not loaded\n",
         "kcmd> rmmod nosuch\n", 1},
        {"no such module: no path, no suffix", "insmod nosuch\n", 1,
         "board: -:1: insmod: no module named nosuch\n", "insmod: no module named nosuch\n", 1},
        {"failed expectation", "uptime\nexpect since boot 7\n", 1,
         "board: -:2: expected 'since boot 7' in the output\n", "kcmd> uptime\n", 1},
        {"expectation not to see", "lsmod\nexpect-not zonelit\n", 1,
         "board: -:2: did not expect 'zonelit' in the output: zonelit", "kcmd> lsmod\n", 1},
        {"output before a wait-for is not matched after it",
         "watchdog off\nlsmod\nwait-for Restarting system\nexpect Exports\n", 1,
         "board: -:4: expected 'Exports' in the output\n", "kcmd> lsmod\n", 2},
        {"wait-for looks only at what comes after it", "lsmod\nwait-for zonelit within 2s\n", 1,
         "board: -:2: 'zonelit' not seen within 2.00 s\n", "kcmd> lsmod\n", 1},
        // The keeper's last request came at the load: the restart comes at
        // 25 s, in the wait's very last step.
        {"wait-for sees a line of its time's last step",
         "watchdog off\nwait-for Restarting system within 25s\nuptime\nexpect since boot 2\n", 0, "",
         "[   25.00] <<< Softwrae Watchdog >>> : Restarting system.\n", 2},
        // lsmod's output is the command before last's: a check that saw it
        // would pass on output no longer there.
        {"expect looks only at the output of the command just before it", "lsmod\nuptime\nexpect zonelit\n",
         1, "board: -:3: expected 'zonelit' in the output\n", "kcmd> uptime\n", 2},
        {"expect-not looks only at the output of the command just before it",
         "lsmod\nuptime\nexpect-not zonelit\n", 0, "", "kcmd> uptime\n", 2},
        {"wait-for time-out", "wait-for Restarting system within 14s\nuptime\n", 1,
         "board: -:1: 'Restarting system' not seen within 14.00 s\n", "", 0},
        {"wait-for waits 60 s unless told", "wait-for nothing of the sort\nuptime\n", 1,
         "board: -:1: 'nothing of the sort' not seen within 60.00 s\n", "", 0},
        {"wait-for sees the board's own notes",
         "watchdog off\nwait-for restart after within 30s\nexpect no keeper request for 25 s\nuptime\n"
         "expect since boot 2\n",
         0, "", "board: *** restart after 25.00 s: watchdog: no keeper request for 25 s ***\n", 2},
        {"a command that must fail", "fails rmmod nosuch\nuptime\n", 0, "",
         "kcmd> fails rmmod nosuch\nrmmod: nosuch is not loaded\nkcmd> uptime\n", 2},
        {"a command that must fail succeeds", "fails uptime\nuptime\n", 1,
         "board: -:1: expected 'uptime' to fail\n", "kcmd> fails uptime\nup 0.00 s", 1},
        {"fails takes only commands", "fails wait-for up\n", 1,
         "board: -:1: fails: wait-for is a check, not a command: checks cannot be wrapped\n", "", 1},
        {"fails takes known commands", "fails frob\n", 1, "board: -:1: fails: unknown command 'frob'\n", "",
         1},
        {"fails takes no script line", "fails fails uptime\n", 1,
         "board: -:1: fails: unknown command 'fails'\n", "", 1},
        // A typo inside `fails` would turn any check into a pass.
        {"fails is not met by a time that does not parse", "fails advance 10x\nuptime\n", 1,
         "board: -:1: fails: the line does not run as written: advance: not a time: '10x'",
         "kcmd> fails advance 10x\n", 1},
        {"fails is not met by the wrong number of words", "fails rmmod\nuptime\n", 1,
         "board: -:1: fails: the line does not run as written: usage: rmmod <module>\n",
         "kcmd> fails rmmod\n", 1},
        {"fails is not met by an unknown subcommand", "fails watchdog sleep\nuptime\n", 1,
         "board: -:1: fails: the line does not run as written: watchdog: unknown 'sleep'", "", 1},
        {"fails is not met by a trace that lost what the command wrote",
         "fails trace start /dev/full\nuptime\n", 1,
         "board: -:1: trace: cannot write /dev/full: No space left on device; the trace is stopped\n",
         "kcmd> fails trace start /dev/full\n", 1},
        {"a script of comments only checks nothing", "# a note\n\n   # another\n", 4,
         "board: -: no command or check ran: the script checks nothing\n", "", 0},
        {"a script that only leaves checks nothing", "exit\nuptime\n", 4,
         "board: -: no command or check ran: the script checks nothing\n", "kcmd> exit\n", 1},
        // Its bytes would colour the log the run is read in.
        {"a bad line is echoed escaped", "uptime \x1b[31mred\n", 1, "board: -:1: usage: uptime\n",
         "kcmd> uptime \\x1b[31mred\n", 1},
        {"wait-for with nothing to wait for", "wait-for within 5s\n", 1,
         "board: -:1: wait-for: say what to wait for\n", "", 0},
        // Joined to the TEXT, the time would be the default 60 s.
        {"a tab before a wait's within is a blank", "wait-for Restarting system\twithin 14s\n", 1,
         "board: -:1: 'Restarting system' not seen within 14.00 s\n", "", 0},
        {"a comment after a wait's time", "wait-for Restarting system within\t14s # no keeper yet\n", 1,
         "board: -:1: 'Restarting system' not seen within 14.00 s\n", "", 0},
        {"a wait's time in two words", "wait-for Restarting system within 10 s\n", 1,
         "board: -:1: wait-for: not a time: '10 s' (a time is one word: 10s)\n", "", 0},
        {"a time too long to write", "advance 9999999999999h\n", 1,
         "board: -:1: advance: 9999999999999h is too long: at most 46116860184273879.04 s\n", "", 1},
        {"a time in two words", "advance 10 s\n", 1,
         "board: -:1: usage: advance <time> (a time is one word: 10s)\n",
         "kcmd> advance 10 s\nusage: advance <time> (a time is one word: 10s)\n", 1},
        {"two words that are no time joined", "advance 10 sec\n", 1, "board: -:1: usage: advance <time>\n",
         "kcmd> advance 10 sec\n", 1},
        {"a line as long as a request is echoed whole", "uptime " + std::string(4096 - 7, 'x') + "\n", 1,
         "board: -:1: usage: uptime\n", "kcmd> uptime " + std::string(4096 - 7, 'x') + "\n", 1},
        // A megabyte of a generated line is echoed by its start and length.
        {"a line longer than a request", "uptime " + std::string(1 << 20, 'x') + "\n", 1,
         "board: -:1: line failed: 1048583 bytes is longer than the limit of 4096 bytes\n",
         "kcmd> uptime " + std::string(73, 'x') + "... (1048583 bytes)\n", 1},
        {"two expectations on one line", "uptime\nexpect since boot 1\nexpect up 0.00 s\nexpect-not boot 2\n",
         0, "", "kcmd> uptime\n", 1},
        {"comments after blanks on a command line, not inside words",
         "uptime # how long\nexpect since boot 1\nexpect jiffies#0\n", 1,
         "board: -:3: expected 'jiffies#0' in the output\n", "kcmd> uptime\nup 0.00 s", 1},
        // A `gpio history` row cut at its first '#' would match a row of '_'.
        {"a check takes its text to the end of the line, # included",
         "uptime\nexpect-not since boot 1 # not shown\ngpio history 1s\nexpect WLAN LED (18)     ####\n", 1,
         "board: -:4: expected 'WLAN LED (18)     ####' in the output\n", "kcmd> gpio history 1s\n", 2},
        {"byte-order mark", "\xEF\xBB\xBFuptime\nexpect since boot 1\n", 0, "", "kcmd> uptime\n", 1},
        {"a comment after any blank the words are split on", "\r# a comment\n\v\f# another\nuptime\n", 0, "",
         "kcmd> uptime\n", 1},
        {"a comment after a form feed or a vertical tab on a command line",
         "uptime\f# a note\nuptime\v# more\n", 0, "", "kcmd> uptime\nup 0.00 s", 2},
        {"a # inside a word of a command is part of it", "trace start " + files.path() + "/a#b.vcd\nuptime\n",
         0, "",
         "kcmd> trace start " + files.path() + "/a#b.vcd\ntrace: the GPIO lines and the restarts go to " +
             files.path() + "/a#b.vcd ",
         2},
        {"help lists the script's lines from the table",
         "help\nexpect exit\nexpect expect TEXT\nexpect expect-not TEXT\n"
         "expect wait-for TEXT [within <time>]\nexpect fails COMMAND\n",
         0, "", "  insmod <module>", 1},
        // The insmod's outcome comes before the restart it caused.
        {"board died", "uptime\ninsmod badtimer\nuptime\n", 3,
         "board: -:2: the board died: kernel self-check failed: timer added while already pending\n",
         "kcmd> insmod badtimer\ninsmod: badtimer loaded\n[    0.00] board: *** restart after 0.00 s", 2},
        {"board died during wait-for", "insmod latefault\nwait-for never within 5s\nuptime\n", 3,
         "board: -:2: the board died: kernel self-check failed: timer added while already pending\n",
         "kcmd> insmod latefault\n", 1},
        {"trace on a full disk", "trace start /dev/full\nuptime\n", 1,
         "board: -:1: trace: cannot write /dev/full: No space left on device; the trace is stopped\n",
         "kcmd> trace start /dev/full\n", 1},
        {"second trace refused", "trace start " + vcd + "\ntrace start " + vcd + "2\n", 1,
         "board: -:2: trace start: a trace is already running: " + vcd + " (trace stop first)\n",
         "kcmd> trace start", 2},
        {"trace stop names the file", "trace start " + vcd + "\ntrace stop\ntrace stop\n", 1,
         "board: -:3: trace stop: no trace is running\n", "trace: stopped, " + vcd + " closed\n", 3},
        {"a folder without scripts",
         "",
         2,
         "board: no scripts (*.board) in " + files.path() + "\n",
         "",
         0,
         {"--script", files.path()}},
        {"script is a missing file",
         "",
         2,
         "board: cannot read " + files.path() + "/none: No such file",
         "",
         0,
         {"--script", files.path() + "/none"}},
        {"script named empty", "", 2, "board: --script needs FILE\n", "", 0, {"--script", ""}},
        {"a script's name is escaped",
         "",
         2,
         "board: cannot read " + files.path() + "/\\x1b[31mred.board: No such file",
         "",
         0,
         {"--script", files.path() + "/\x1b[31mred.board"}},
        {"standard input twice",
         "",
         2,
         "board: standard input (-) can be one script only\n",
         "",
         0,
         {"--script", "-", "--script", "-"}},
        {"boot's messages without a script",
         "",
         2,
         "board: --show-boot needs --script\n",
         "",
         0,
         {"--show-boot", "uptime"}},
        {"no boards at once",
         "",
         2,
         "board: -j: not a number of boards: '0'\n",
         "",
         0,
         {"-j", "0", "--script", "-"}},
        {"more boards at once than the limit",
         "",
         2,
         "board: -j: at most 1024 boards at once: '1025'\n",
         "",
         0,
         {"-j", "1025", "--script", "-"}},
        {"a report where none can be written, said before any board starts",
         "",
         2,
         "board: --junit: cannot write /nonexistent/r.xml: No such file or directory\n",
         "",
         0,
         {"--junit", "/nonexistent/r.xml", "--script", "-"}},
        {"module folder that is a file",
         "",
         2,
         "board: --modules: cannot read " + std::string(BOARD_SCRIPT_DIR) +
             "/golden.board: Not a directory\n",
         "",
         0,
         {"--modules", std::string(BOARD_SCRIPT_DIR) + "/golden.board", "--script", "-"}},
        {"time limit that is no time",
         "",
         2,
         "board: --timeout: not a time: 'soon'",
         "",
         0,
         {"--timeout", "soon", "--script", "-"}},
        {"time limit beyond a month",
         "",
         2,
         "board: --timeout: 721h is too long: at most 2592000.00 s\n",
         "",
         0,
         {"--timeout", "721h", "--script", "-"}},
        {"time limit of a month, the longest",
         "uptime\n",
         0,
         "",
         "kcmd> uptime\n",
         1,
         {"--timeout", "720h", "--script", "-"},
         true},
        {"module folder missing",
         "",
         2,
         "board: --modules: cannot read " + files.path() + "/none: No such file or directory\n",
         "",
         0,
         {"--modules", files.path() + "/none", "--script", "-"}},
        {"a module of the boot that cannot be loaded",
         "uptime\n",
         3,
         "board: the board died at boot: insmod brdio: no module named brdio: no module objects in " +
             files.path() + "\n",
         "",
         0,
         {"--modules", files.path(), "--script", "-"},
         true},
        // The folder has objects: the boot tries each module, the last too.
        {"the last module of the boot missing",
         "uptime\n",
         3,
         "board: the board died at boot: insmod zonelit: no module named zonelit in " + no_zonelit.path() +
             "\n",
         "",
         0,
         {"--modules", no_zonelit.path(), "--script", "-"},
         true},
        {"no MIPS objects for the boot, no cross compiler",
         "uptime\n",
         3,
         "board: the board died at boot: insmod brdio: no module named brdio: no MIPS module objects in " +
             files.path() +
             " (the build makes them once mips-linux-gnu-g++ is installed: ./scripts/board --mips does "
             "both)\n",
         "",
         0,
         {"--mips", "--modules", files.path(), "--script", "-"},
         true,
         {"PATH=" + files.path() + "/none"}},
        // Installed after the build was configured, it is no longer to be
        // installed: the build's own folder is named.
        {"no MIPS objects for the boot, the cross compiler installed",
         "uptime\n",
         3,
         "board: the board died at boot: insmod brdio: no module named brdio: no MIPS module objects in " +
             files.path() + " (this board's build makes them in " + SIM_MIPS_MODULE_DIR + ")\n",
         "",
         0,
         {"--mips", "--modules", files.path(), "--script", "-"},
         true,
         {"PATH=/nonexistent:" + compilers.path()}},
        // The board's own line, as its others are: FILE:N.
        {"a board that crashes the process", "uptime\ninsmod trap\nuptime\n", 128 + SIGILL,
         "board: -:2: the board died: killed by SIGILL (Illegal instruction)\n", "kcmd> insmod trap\n", 2},
        // 100000 h of board time take many minutes of the host's.
        {"time-out",
         "uptime\nadvance 100000h\nuptime\n",
         124,
         "board: -:2: timed out after 1.00 s\n",
         "kcmd> advance 100000h\nadvance: interrupted after ",
         2,
         {"--timeout", "1s", "--script", "-"},
         true},
        // The limit counts from power-on: a boot that takes it all leaves
        // nothing for the first line.
        {"time-out counts the boot",
         "uptime\n",
         124,
         "board: -:1: timed out after 0.01 s\n",
         "",
         0,
         {"--modules", slow.dir.path(), "--timeout", "1t", "--script", "-"},
         true},
        {"unknown long option", "", 2, "board: unknown option --frob\nusage: board", "", 0, {"--frob"}},
        {"unknown short option", "", 2, "board: unknown option -x\nusage: board", "", 0, {"-x", "uptime"}},
        {"option without its value", "", 2, "board: --modules needs DIR\n", "", 0, {"--modules"}},
        {"short help", "", 0, "", "usage: board [option...] [word...]\n", 0, {"-h"}},
        {"long help", "", 0, "", "  -h, --help ", 0, {"--help"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = run_board(c.args.empty() ? script : c.args, c.script, "", c.env);
        EXPECT_EQ(o.status, c.status);
        // The boot's messages go to errors, and then only the reason.
        size_t after_boot = o.err.find("] board: up:");
        if (after_boot != std::string::npos)
            after_boot = o.err.find('\n', after_boot) + 1;
        if (c.args.empty() || c.boots)
            ASSERT_NE(after_boot, std::string::npos) << o.err;
        else
            EXPECT_EQ(after_boot, std::string::npos) << o.err;
        std::string reason = after_boot == std::string::npos ? o.err : o.err.substr(after_boot);
        // A module folder without objects is said once, not for each module.
        size_t notes = 0;
        for (size_t at = 0; (at = o.err.find("module objects in ", at)) < after_boot; ++at)
            ++notes;
        EXPECT_LE(notes, 1u) << o.err;
        if (c.err.empty())
            EXPECT_EQ(reason, "");
        else
            EXPECT_EQ(reason.substr(0, c.err.size()), c.err);
        EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
        // Plain lines: LF alone, nothing after a failed line.
        EXPECT_EQ(o.out.find('\r'), std::string::npos);
        EXPECT_EQ(o.out.find("board: boot 1"), std::string::npos);
        // The run stops at the line that failed.
        size_t echoed = 0;
        for (size_t at = 0; (at = o.out.find("kcmd> ", at)) != std::string::npos; ++at)
            ++echoed;
        EXPECT_EQ(echoed, c.echoed);
    }
}

TEST(Script, WaitForStopsTheClockAtTheMessageAndExpectsLookFurtherOn)
{
    // Two expectations may match one line; one that matches only a line
    // before the last match fails.
    Outcome o = run_board({"--script", "-", "--show-boot"},
                          "watchdog off\nwait-for Restarting system\nuptime\nexpect since boot 2\n"
                          "expect up 0.00 s\nlsmod\nexpect zonelit\nexpect brdio\n");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("board: -:8: expected 'brdio'"), std::string::npos) << o.err;
    // The keeper's only request came with the watchdog's load: the restart
    // comes 25 s after it.
    EXPECT_NE(o.out.find("[   25.00] <<< Softwrae Watchdog >>> : Restarting system.\n"), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("board: *** restart after 25.00 s: watchdog: no keeper request for 25 s ***"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("[    0.00] board: boot 1\n"), std::string::npos) << o.out;
}

TEST(Script, TheSameScriptGivesTheSameBytesEveryRun)
{
    const std::string script = std::string(BOARD_SCRIPT_DIR) + "/golden.board";
    Outcome first = run_board({"--script", script});
    Outcome second = run_board({"--script", script});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.err, second.err);
    EXPECT_EQ(first.out, read_file(std::string(BOARD_SCRIPT_DIR) + "/golden.out"));
}

// A suite: three scripts from a file and a folder, two boards at once; a line
// a script as it ends and a summary, the worst status (a dead board), a
// folder a script with its output, errors and traces, the same bytes as one
// board at a time, and a JUnit report as a CI system's XML parser reads it.
TEST(Script, SuiteRunsEachScriptOnAFreshBoardAndReports)
{
    BrokenModules broken;
    harness::TempDir dir;
    const std::string one = dir.path() + "/one", more = dir.path() + "/more";
    std::filesystem::create_directory(one);
    std::filesystem::create_directory(more);
    std::ofstream(one + "/pass.board") << "trace start lines.vcd\nuptime\nexpect since boot 1\nadvance 1s\n";
    std::ofstream(more + "/fail.board") << "advance 2s\nuptime\nexpect since boot 7\n";
    std::ofstream(more + "/dead.board") << "uptime\ninsmod badtimer\nuptime\n";
    std::ofstream(more + "/notes.txt") << "not a script\n";
    const std::string py = dir.path() + "/junit.py";
    std::ofstream(py) << R"(import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
suites = root.findall('testsuite') if root.tag == 'testsuites' else [root]
assert len(suites) == 1, 'one testsuite'
s = suites[0]
print('suite', s.get('tests'), s.get('failures'), s.get('errors'))
for c in s.findall('testcase'):
    assert float(c.get('time')) > 0
    kind = next((k for k in ('failure', 'error', 'skipped') if c.find(k) is not None), 'pass')
    message = c.find(kind).get('message') if kind != 'pass' else ''
    out = 'out' if 'kcmd> uptime' in (c.findtext('system-out') or '') else 'no out'
    err = 'err' if 'board: boot 1' in (c.findtext('system-err') or '') else 'no err'
    print(c.get('name'), kind, message, out, err, sep=' | ')
)";
    std::map<std::string, std::string> files[2];
    for (int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        const std::string out = dir.path() + "/out" + std::to_string(jobs), junit = out + ".xml";
        Outcome o = run_board({"--modules", broken.dir.path(), "-j", std::to_string(jobs), "--out", out,
                               "--junit", junit, "--script", one + "/pass.board", "--script", more});
        EXPECT_EQ(o.status, 3) << o.out << o.err;
        EXPECT_EQ(o.err, "");
        // A line a script as it ends, in any order; the summary last.
        std::vector<std::string> lines;
        std::istringstream in(o.out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), 4u) << o.out;
        std::sort(lines.begin(), lines.end() - 1);
        EXPECT_EQ(lines[0], "FAIL " + more +
                                "/dead.board:2: the board died: kernel self-check failed: timer "
                                "added while already pending; output in " +
                                out + "/dead");
        EXPECT_EQ(lines[1], "FAIL " + more +
                                "/fail.board:3: expected 'since boot 7' in the output; output in " + out +
                                "/fail");
        EXPECT_EQ(lines[2].substr(0, lines[2].find(" s") + 2).size(), lines[2].size()) << lines[2];
        EXPECT_EQ(lines[2].find("PASS " + one + "/pass.board "), 0u) << lines[2];
        EXPECT_EQ(lines[3].find("board: 3 scripts: 1 passed, 2 failed, in "), 0u) << lines[3];
        EXPECT_EQ(lines[3].substr(lines[3].find("; output in ")), "; output in " + out);
        // A folder a script: its output, errors and the trace it named.
        for (const char *name : {"pass", "fail", "dead"})
            for (const char *file : {"stdout", "stderr"})
                files[jobs - 1][std::string(name) + "/" + file] = read_file(out + "/" + name + "/" + file);
        files[jobs - 1]["pass/lines.vcd"] = read_file(out + "/pass/lines.vcd");
        EXPECT_NE(files[jobs - 1]["pass/lines.vcd"].find("$enddefinitions"), std::string::npos);
        EXPECT_NE(files[jobs - 1]["fail/stdout"].find("kcmd> uptime\nup 2.00 s"), std::string::npos);
        EXPECT_NE(files[jobs - 1]["dead/stderr"].find("board: " + more + "/dead.board:2: the board died"),
                  std::string::npos);
        int status = -1;
        std::string report = harness::run({"/usr/bin/python3", py, junit}, &status);
        EXPECT_EQ(status, 0) << report;
        EXPECT_EQ(report, "suite 3 1 1\n" + one + "/pass.board | pass |  | out | err\n" + more +
                              "/dead.board | error | " + more +
                              "/dead.board:2: the board died: kernel self-check failed: timer added while "
                              "already pending; output in " +
                              out + "/dead | out | err\n" + more + "/fail.board | failure | " + more +
                              "/fail.board:3: expected 'since boot 7' in the output; output in " + out +
                              "/fail | out | err\n");
    }
    EXPECT_EQ(files[0], files[1]);
}

// A JUnit report as the strictest readers validate it: on testsuites only
// name, time, tests, failures, disabled and errors; a testcase's children in
// the order skipped, error, failure, system-out, system-err; skipped a text
// element without attributes; every error of a type. Returns a line a case,
// "name | kind | type", names without `prefix`; "" when the report breaks a
// rule (said as a failure).
std::string junit_cases(const harness::TempDir &dir, const std::string &report, const std::string &prefix)
{
    const std::string py = dir.path() + "/junit_cases.py";
    std::ofstream(py) << R"(import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == 'testsuites', root.tag
assert set(root.attrib) <= {'name', 'time', 'tests', 'failures', 'disabled', 'errors'}, root.attrib
order = ['skipped', 'error', 'failure', 'system-out', 'system-err']
for s in root:
    assert s.tag == 'testsuite', s.tag
    for c in s:
        assert c.tag == 'testcase', c.tag
        tags = [k.tag for k in c]
        assert tags == sorted(tags, key=order.index), tags
        for k in c.iter('skipped'):
            assert not k.attrib and k.text, k.attrib
        for k in c.iter('error'):
            assert k.get('type'), 'an error without its type'
        kind = next((k for k in order[:3] if c.find(k) is not None), 'pass')
        e = c.find(kind)
        print(c.get('name').replace(sys.argv[2], ''), kind,
              e.get('type') if kind in ('error', 'failure') else '', sep=' | ')
)";
    int status = -1;
    std::string cases = harness::run({"/usr/bin/python3", py, report, prefix}, &status);
    if (status != 0) {
        ADD_FAILURE() << cases;
        return "";
    }
    return cases;
}

// A suite's status and lines for each kind of outcome, the JUnit report as
// the strictest readers take it, and what the output folder holds after.
// "@" in a row stands for the row's own folder.
TEST(Script, SuiteStatuses)
{
    BrokenModules broken;
    struct Case {
        const char *what;
        std::map<std::string, std::string> files;  // the scripts, and what an earlier run left
        std::vector<std::string> args;
        int status;
        std::vector<std::string> said;                  // lines of the output, each at a line's start
        std::string err;                                // the errors
        std::string cases = "";                         // the report's cases, with --junit @/r.xml
        std::map<std::string, std::string> after = {};  // a file and what it holds; "-": no such file
        std::string input = "";
        std::map<std::string, std::string> links = {};  // a link made in the folder, and where it leads
        std::vector<std::string> env = {};              // variables set for the run ("NAME=value")
    } cases[] = {
        {"scripts of one name in different folders",
         {{"a/x.board", "advance 1s\n"}, {"b/x.board", "advance 2s\n"}, {"c/x-2.board", "advance 3s\n"}},
         {"--out", "@/o", "--script", "@/a/x.board", "@/b/x.board", "@/c/x-2.board"},
         0,
         {"PASS @/a/x.board ", "PASS @/b/x.board ", "PASS @/c/x-2.board "},
         "",
         "",
         {{"o/x/stdout", "up 1.00 s"}, {"o/x-2/stdout", "up 2.00 s"}, {"o/x-2-2/stdout", "up 3.00 s"}}},
        {"a time-out ranks above a failed line",
         {{"f.board", "uptime\nexpect since boot 7\n"}, {"t.board", "advance 100000h\n"}},
         {"--timeout", "1s", "--script", "@/f.board", "@/t.board"},
         124,
         {"FAIL @/f.board:2: expected 'since boot 7' in the output",
          "FAIL @/t.board:1: timed out after 1.00 s"},
         "",
         "f.board | failure | failed line\nt.board | error | time-out\n"},
        {"standard input among the scripts",
         {{"ok.board", "uptime\n"}},
         {"--out", "@/o", "--script", "@/ok.board", "-"},
         0,
         {"PASS - "},
         "",
         "",
         {{"o/stdin/stdout", "kcmd> lsmod\n"}},
         "lsmod\nexpect zonelit\n"},
        {"subfolders searched, sorted; a script that checks nothing",
         {{"s/b.board", "uptime\n"}, {"s/a/z.board", "uptime\n"}, {"s/sub/inner.board", "# a note\n"}},
         {"--script", "@/s"},
         4,
         {"FAIL @/s/sub/inner.board: no command or check ran: the script checks nothing"},
         "",
         "s/a/z.board | pass | \ns/b.board | pass | \ns/sub/inner.board | error | checked nothing\n"},
        {"a script that checks nothing ranks above an unreadable one",
         {{"empty.board", "# nothing yet\n"}},
         {"--script", "@/empty.board", "@/missing.board"},
         4,
         {"FAIL @/empty.board: no command or check ran", "FAIL @/missing.board: cannot read"},
         "",
         "empty.board | error | checked nothing\nmissing.board | error | unreadable\n"},
        {"a dead board ranks above a time-out",
         {{"dead.board", "insmod badtimer\n"}, {"t.board", "advance 100000h\n"}},
         // Time enough for the other board to boot and die, however loaded the machine.
         {"--modules", broken.dir.path(), "--timeout", "3s", "--script", "@/t.board", "@/dead.board"},
         3,
         {"FAIL @/dead.board:1: the board died", "FAIL @/t.board:1: timed out after 3.00 s"},
         "",
         "t.board | error | time-out\ndead.board | error | board died\n"},
        {"a failed line ranks above a script that checks nothing",
         {{"empty.board", ""}, {"f.board", "uptime\nexpect since boot 7\n"}},
         {"--script", "@/empty.board", "@/f.board"},
         1,
         {"FAIL @/empty.board: no command or check ran", "FAIL @/f.board:2: expected 'since boot 7'"},
         ""},
        {"a board killed by a signal died",
         {{"crash.board", "insmod trap\n"}, {"ok.board", "uptime\n"}},
         {"--modules", broken.dir.path(), "--script", "@/crash.board", "@/ok.board"},
         3,
         {"FAIL @/crash.board: the board died: killed by SIG", "PASS @/ok.board "},
         "",
         "crash.board | error | board died\nok.board | pass | \n"},
        // Each board runs in its script's folder.
        {"a module folder named from where the suite runs",
         {{"ok.board", "lsmod\nexpect zonelit\n"}},
         {"--modules", std::filesystem::relative(BOARD_MODULE_DIR).string(), "--script", "@/ok.board",
          "@/ok.board"},
         0,
         {"PASS @/ok.board "},
         ""},
        {"an earlier run's files are gone",
         {{"ok.board", "uptime\n"}, {"o/ok/stdout", "old"}, {"o/ok/stderr", "old"}, {"o/ok/t.vcd", "old"}},
         {"--out", "@/o", "--script", "@/ok.board"},
         0,
         {"PASS @/ok.board "},
         "",
         "",
         {{"o/ok/t.vcd", "-"}, {"o/ok/stdout", "kcmd> uptime\n"}}},
        {"a link to nothing is an unreadable script, not none",
         {{"s/ok.board", "uptime\n"}},
         {"--out", "@/o", "--script", "@/s"},
         2,
         {"FAIL @/s/gone.board: cannot read @/s/gone.board: No such file or directory; output in @/o/gone"},
         "",
         "s/gone.board | error | unreadable\ns/ok.board | pass | \n",
         {},
         "",
         {{"s/gone.board", "nowhere.board"}}},
        {"a linked folder is searched, each real folder once",
         {{"s/a.board", "uptime\n"}, {"real/r.board", "uptime\n"}},
         {"--script", "@/s"},
         0,
         {"PASS @/s/a.board ", "PASS @/s/l1/r.board "},
         "",
         "s/a.board | pass | \ns/l1/r.board | pass | \n",
         {},
         "",
         {{"s/l1", "../real"}, {"s/l2", "../real"}}},
        // It would be searched for ever; the report says why there is none.
        {"a link loop is refused",
         {{"s/a.board", "uptime\n"}, {"r.xml", "<an earlier run's report/>"}},
         {"--script", "@/s"},
         2,
         {},
         "board: cannot search @/s/sub/up: a link loop (it leads back to a folder it is in)\n",
         "board | error | refused\n",
         {},
         "",
         {{"s/sub/up", ".."}}},
        {"a folder without scripts leaves a report saying so",
         {{"d/notes.txt", "not a script"}, {"r.xml", "<an earlier run's report/>"}},
         {"--script", "@/d"},
         2,
         {},
         "board: no scripts (*.board) in @/d\n",
         "board | error | refused\n"},
        {"a usage error leaves a report saying so",
         {{"ok.board", "uptime\n"}},
         {"--timeout", "soon", "--script", "@/ok.board"},
         2,
         {},
         "board: --timeout: not a time: 'soon' (say 500ms, 10s, 2m, 1h or 250t)\n",
         "board | error | refused\n"},
        {"a report asked for after the usage error",
         {{"ok.board", "uptime\n"}, {"late.xml", "<an earlier run's report/>"}},
         {"--script", "@/ok.board", "-j", "0", "--junit", "@/late.xml"},
         2,
         {},
         "board: -j: not a number of boards: '0'\n",
         "",
         {{"late.xml", "type=\"refused\""}}},
        // Its bytes would drive the terminal showing the run; its folder is
        // named so.
        {"a script's name is escaped in the suite's lines",
         {{"\x1b[31mred.board", "uptime\nexpect since boot 7\n"}},
         {"--out", "@/o", "--script", "@/\x1b[31mred.board"},
         1,
         {"FAIL @/\\x1b[31mred.board:2: expected 'since boot 7' in the output; output in @/o/\\x1b[31mred\n",
          "board: 1 script: 0 passed, 1 failed, in "},
         ""},
        {"an output folder whose parents are missing",
         {{"ok.board", "uptime\n"}},
         {"--out", "@/new/deep", "--script", "@/ok.board"},
         0,
         {"PASS @/ok.board "},
         "",
         "",
         {{"new/deep/ok/stdout", "kcmd> uptime\n"}}},
        {"a fresh output folder goes to TMPDIR",
         {{"f.board", "uptime\nexpect since boot 7\n"}, {"t/.keep", ""}},
         {"-j", "1", "--script", "@/f.board"},
         1,
         {"FAIL @/f.board:2: expected 'since boot 7' in the output; output in @/t/board-suite."},
         "",
         "",
         {},
         "",
         {},
         {"TMPDIR=@/t"}},
        {"a folder the board did not write is refused",
         {{"ok.board", "uptime\n"}, {"o/ok/notes.txt", "mine"}},
         {"--out", "@/o", "--script", "@/ok.board"},
         2,
         {},
         "board: --out: @/o/ok holds what no run of the board wrote (no stdout and stderr); choose another "
         "folder\n",
         "",
         {{"o/ok/notes.txt", "mine"}, {"o/ok/stdout", "-"}}},
        {"a folder with a stdout but no stderr is not a run's",
         {{"ok.board", "uptime\n"}, {"o/ok/stdout", "mine"}},
         {"--out", "@/o", "--script", "@/ok.board"},
         2,
         {},
         "board: --out: @/o/ok holds what no run of the board wrote (no stdout and stderr); choose another "
         "folder\n",
         "",
         {{"o/ok/stdout", "mine"}, {"o/ok/stderr", "-"}}},
        {"an earlier run's subfolder goes whole",
         {{"ok.board", "uptime\n"},
          {"o/ok/stdout", "old"},
          {"o/ok/stderr", "old"},
          {"o/ok/traces/t.vcd", "old"}},
         {"--out", "@/o", "--script", "@/ok.board"},
         0,
         {"PASS @/ok.board "},
         "",
         "",
         {{"o/ok/traces", "-"}, {"o/ok/stdout", "kcmd> uptime\n"}}},
        // The limit is inclusive.
        {"as many boards at once as the limit allows",
         {{"ok.board", "uptime\n"}},
         {"-j", "1024", "--out", "@/o", "--script", "@/ok.board"},
         0,
         {"PASS @/ok.board "},
         ""},
        {"a report that names a folder, refused before any board starts",
         {{"ok.board", "uptime\n"}},
         {"--junit", "@", "--out", "@/o", "--script", "@/ok.board"},
         2,
         {},
         "board: --junit: cannot write @: Is a directory\n",
         "",
         {{"o", "-"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        harness::TempDir dir;
        auto at = [&](std::string text) {
            for (size_t i; (i = text.find('@')) != std::string::npos;)
                text.replace(i, 1, dir.path());
            return text;
        };
        for (const auto &[path, text] : c.files) {
            std::filesystem::create_directories(std::filesystem::path(dir.path() + "/" + path).parent_path());
            std::ofstream(dir.path() + "/" + path) << text;
        }
        for (const auto &[path, to] : c.links) {
            std::filesystem::create_directories(std::filesystem::path(dir.path() + "/" + path).parent_path());
            std::filesystem::create_symlink(to, dir.path() + "/" + path);
        }
        std::vector<std::string> args, env;
        for (const std::string &a : c.args)
            args.push_back(at(a));
        for (const std::string &e : c.env)
            env.push_back(at(e));
        if (!c.cases.empty())
            args.insert(args.begin(), {"--junit", dir.path() + "/r.xml"});
        Outcome o = run_board(args, c.input, "", env);
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        for (const std::string &line : c.said)
            EXPECT_NE(("\n" + o.out).find("\n" + at(line)), std::string::npos) << o.out;
        EXPECT_EQ(o.err, at(c.err));
        if (!c.cases.empty()) {
            EXPECT_EQ(junit_cases(dir, dir.path() + "/r.xml", dir.path() + "/"), c.cases);
        }
        for (const auto &[path, text] : c.after) {
            SCOPED_TRACE(path);
            if (text == "-")
                EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + path));
            else
                EXPECT_NE(read_file(dir.path() + "/" + path).find(text), std::string::npos);
        }
    }
}

// A suite started with a standard stream closed (`>&-`, as some CI runners
// start a step) or piped to a reader that leaves (`| head -1`): every script
// still runs and passes on its own output, the folders and the report are
// whole, and a lost standard output is said once on errors and fails the run.
// A single script with its standard output closed still fails.
TEST(Script, SuiteOutlivesClosedStreamsAndAVanishedReader)
{
    harness::TempDir dir;
    const std::string scripts = dir.path() + "/s";
    std::filesystem::create_directory(scripts);
    for (const char *name : {"a", "b", "c"})
        std::ofstream(scripts + "/" + name + ".board") << "uptime\nexpect since boot 1\n";
    const std::string suite[] = {
        "-j", "1", "--out", dir.path() + "/o", "--junit", dir.path() + "/r.xml", "--script", scripts};
    struct Case {
        const char *what;
        std::vector<int> closed;  // descriptors closed for the board
        bool reader_leaves;       // standard output a pipe whose reader is gone
        std::vector<std::string> args;
        int status;
        std::string err;  // the errors, after the boot's messages
    } cases[] = {
        {"standard output closed",
         {1},
         false,
         {std::begin(suite), std::end(suite)},
         1,
         "board: cannot write standard output: Bad file descriptor\n"},
        {"standard input, output and errors closed",
         {0, 1, 2},
         false,
         {std::begin(suite), std::end(suite)},
         1,
         ""},
        {"standard errors closed", {2}, false, {std::begin(suite), std::end(suite)}, 0, ""},
        {"the reader leaves",
         {},
         true,
         {std::begin(suite), std::end(suite)},
         1,
         "board: cannot write standard output: Broken pipe\n"},
        {"one script, standard output closed",
         {1},
         false,
         {"--script", scripts + "/a.board"},
         1,
         "board: " + scripts + "/a.board:1: cannot write standard output: Bad file descriptor\n"},
        // The boot's messages and any failure's line had nowhere to go.
        {"one script, standard errors closed", {2}, false, {"--script", scripts + "/a.board"}, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.path() + "/o");
        std::filesystem::remove(dir.path() + "/r.xml");
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const std::string err = dir.path() + "/err";
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            dup2(out[1], 1);
            for (int f : {fd, out[0], out[1]})
                close(f);
            for (int f : c.closed)
                close(f);
            std::vector<char *> argv{const_cast<char *>(BOARD_PROGRAM)};
            for (const std::string &a : c.args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(BOARD_PROGRAM, argv.data());
            _exit(127);
        }
        close(out[1]);
        if (c.reader_leaves)
            close(out[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        if (!c.reader_leaves)
            close(out[0]);
        ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
        EXPECT_EQ(WEXITSTATUS(st), c.status);
        const std::string said = read_file(err);
        const size_t boot = said.rfind("] board: up:");
        EXPECT_EQ(boot == std::string::npos ? said : said.substr(said.find('\n', boot) + 1), c.err);
        if (c.args.size() == 2)
            continue;
        // Each board wrote its own files, whatever the runner's streams.
        for (const char *name : {"a", "b", "c"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(read_file(dir.path() + "/o/" + name + "/stdout"),
                      "kcmd> uptime\nup 0.00 s (0 ticks) since boot 1; jiffies 0\n");
            EXPECT_NE(read_file(dir.path() + "/o/" + name + "/stderr").find("] board: up:"),
                      std::string::npos);
        }
        EXPECT_EQ(junit_cases(dir, dir.path() + "/r.xml", scripts + "/"),
                  "a.board | pass | \nb.board | pass | \nc.board | pass | \n");
    }
}

// One run at a time in an output folder: a second is refused before any
// board starts, naming the first's process, and leaves the first's folders
// alone; once the first is killed, the lock it left keeps no one out.
TEST(Script, OneRunAtATimeInAnOutputFolder)
{
    harness::TempDir dir;
    const std::string out = dir.path() + "/o", lng = dir.path() + "/long.board",
                      ok = dir.path() + "/ok.board";
    std::ofstream(lng) << "advance 10000h\n";  // hours of host time
    std::ofstream(ok) << "uptime\n";
    harness::TempDir first_dir;
    pid_t first = start_board(first_dir, {"--out", out, "--script", lng}, "");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_file(out + "/long/stdout").find("advance 10000h") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first run never started";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Outcome second = run_board({"--out", out, "--script", ok});
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.err, "board: --out: " + out + " is in use by process " + std::to_string(first) +
                              "; wait for it to end or choose another folder\n");
    EXPECT_EQ(second.out, "");
    EXPECT_FALSE(std::filesystem::exists(out + "/ok"));
    EXPECT_NE(read_file(out + "/long/stdout").find("kcmd> advance 10000h"), std::string::npos);

    kill(first, SIGKILL);
    finish_board(first_dir, first);
    Outcome third = run_board({"--out", out, "--script", ok});
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_NE(third.out.find("PASS " + ok + " "), std::string::npos) << third.out;
}

// Output that cannot be written fails a run that would have passed, with one
// line naming the file: standard output, a diagram written at the run's end,
// the report, and a suite's output folder that fills up (an error of its own
// in the report).
TEST(Script, OutputThatCannotBeWrittenFailsTheRun)
{
    harness::TempDir dir;
    const std::string ok = dir.path() + "/ok.board", svg = dir.path() + "/full.svg";
    std::ofstream(ok) << "uptime\nexpect since boot 1\n";
    std::filesystem::create_symlink("/dev/full", svg);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string input, out;  // the script on standard input; where standard output goes
        std::string err;         // the last line of errors
    } cases[] = {
        {"standard output",
         {"--script", ok},
         "",
         "/dev/full",
         "board: " + ok + ":1: cannot write standard output: No space left on device\n"},
        {"a diagram written at the end",
         {"--script", "-"},
         "trace start " + svg + "\nuptime\n",
         "",
         "board: -:2: trace: cannot write " + svg + ": No space left on device\n"},
        {"the report",
         {"--junit", "/dev/full", "--script", ok},
         "",
         "",
         "board: --junit: cannot write /dev/full: No space left on device\n"},
        {"a suite's own lines",
         {"-j", "1", "--script", ok},
         "",
         "/dev/full",
         "board: cannot write standard output: No space left on device\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = run_board(c.args, c.input, c.out);
        EXPECT_EQ(o.status, 1) << o.err;
        ASSERT_NE(o.err.rfind("board: "), std::string::npos) << o.err;
        EXPECT_EQ(o.err.substr(o.err.rfind("board: ")), c.err);
    }

    // The suite's own lines lost: each board's verdict stands (a board
    // writes in its folder, whatever became of the suite's output), and the
    // lost lines rank above an unreadable script and one that checks nothing.
    {
        const std::string empty = dir.path() + "/empty.board", report = dir.path() + "/lost.xml";
        std::ofstream(empty) << "# nothing yet\n";
        Outcome o =
            run_board({"-j", "1", "--junit", report, "--script", ok, empty, dir.path() + "/missing.board"},
                      "", "/dev/full");
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.err.substr(o.err.rfind("board: ")),
                  "board: cannot write standard output: No space left on device\n");
        EXPECT_EQ(junit_cases(dir, report, dir.path() + "/"),
                  "ok.board | pass | \nempty.board | error | checked nothing\nmissing.board | error | "
                  "unreadable\n");
    }

    // A folder of 32 KB for a script that writes more.
    const std::string small = dir.path() + "/small", big = dir.path() + "/big.board";
    std::filesystem::create_directory(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=32k") != 0)
        SKIP_OR_FAIL_IN_CI("cannot mount a small tmpfs (needs root): " << std::strerror(errno));
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    std::string script;
    for (int i = 0; i < 40; ++i)
        script += "help\n";
    std::ofstream(big) << script;
    Outcome o = run_board({"--out", small + "/o", "--junit", dir.path() + "/r.xml", "--script", big});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.out.find("FAIL " + big + ": cannot write " + small +
                         "/o/big/stdout: No space left on device; output in " + small + "/o/big\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(junit_cases(dir, dir.path() + "/r.xml", dir.path() + "/"), "big.board | error | output lost\n");

    // A report that cannot be written whole leaves none: not half of one,
    // not an earlier run's.
    std::ofstream(small + "/r.xml") << "<an earlier run's report/>";
    o = run_board({"--out", small + "/o", "--junit", small + "/r.xml", "--script", big});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("board: --junit: cannot write " + small + "/r.xml: No space left on device\n"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(std::filesystem::exists(small + "/r.xml"));
}

// A stop ends a suite at once and keeps what finished: the board under way
// ends as interrupted, the scripts not begun are not run (and reported so),
// and the run ends with the signal's status.
TEST(Script, StopEndsASuiteKeepingWhatFinished)
{
    harness::TempDir dir;
    const std::string scripts = dir.path() + "/s", out = dir.path() + "/o", junit = dir.path() + "/r.xml";
    std::filesystem::create_directory(scripts);
    std::ofstream(scripts + "/1-quick.board") << "uptime\nexpect since boot 1\n";
    std::ofstream(scripts + "/2-long.board") << "advance 10000h\n";  // hours of host time
    std::ofstream(scripts + "/3-later.board") << "uptime\n";
    pid_t pid = start_board(dir, {"-j", "1", "--out", out, "--junit", junit, "--script", scripts}, "");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_file(out + "/2-long/stdout").find("advance 10000h") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "2-long never started";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGTERM);
    Outcome o = finish_board(dir, pid);
    EXPECT_EQ(o.status, 128 + SIGTERM) << o.out << o.err;
    EXPECT_NE(o.out.find("PASS " + scripts + "/1-quick.board "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("FAIL " + scripts + "/2-long.board:1: interrupted by SIGTERM"), std::string::npos)
        << o.out;
    EXPECT_EQ(o.out.find("3-later"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("board: 3 scripts: 1 passed, 1 failed, 1 not run; stopped by SIGTERM, in "),
              std::string::npos)
        << o.out;
    EXPECT_FALSE(std::filesystem::exists(out + "/3-later/stdout"));
    const std::string report = read_file(junit);
    EXPECT_NE(report.find("skipped=\"1\""), std::string::npos) << report;
    EXPECT_EQ(junit_cases(dir, junit, scripts + "/"),
              "1-quick.board | pass | \n2-long.board | error | interrupted\n3-later.board | skipped | \n");
}

// A signal to one board of a suite, not to the suite, ends that board: a
// board death, named in its line; the suite goes on and ends as a dead
// board's, not as stopped.
TEST(Script, ASignalToOneBoardIsABoardDeath)
{
    harness::TempDir dir;
    const std::string script = dir.path() + "/long.board", out = dir.path() + "/o";
    std::ofstream(script) << "advance 10000h\n";  // hours of host time
    pid_t pid = start_board(dir, {"--out", out, "--script", script}, "");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_file(out + "/long/stdout").find("advance 10000h") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the board never started";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::vector<pid_t> boards = harness::children_of(pid);
    ASSERT_EQ(boards.size(), 1u);
    kill(boards[0], SIGTERM);
    Outcome o = finish_board(dir, pid);
    EXPECT_EQ(o.status, 3) << o.out << o.err;
    EXPECT_NE(
        o.out.find("FAIL " + script +
                   ": the board died: stopped by SIGTERM (Terminated), a signal to its board alone; output "
                   "in " +
                   out + "/long\n"),
        std::string::npos)
        << o.out;
}

// A stop while the run waits for its next line (a pipe that stays open) is
// no end of the script.
TEST(Script, StopWhileWaitingForTheNextLine)
{
    harness::TempDir dir;
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(feed[0], 0);
        close(feed[1]);
        int err = open((dir.path() + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(BOARD_PROGRAM, BOARD_PROGRAM, "--script", "-", (char *)nullptr);
        _exit(127);
    }
    close(feed[0]);
    ASSERT_EQ(write(feed[1], "uptime\n", 7), 7);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_file(dir.path() + "/err").find("board: up:") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    close(feed[1]);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGTERM) << st;
    std::string err = read_file(dir.path() + "/err");
    EXPECT_EQ(err.substr(err.rfind("board: ")), "board: -:2: interrupted by SIGTERM\n") << err;
}

// A run stopped by any of its stop signals in the middle of a long advance:
// the advance ends at once, what came before is on the output, the trace is
// closed at the time reached, and the run ends, not killed, with the status
// and the line that name the signal.
TEST(Script, EveryStopSignalStopsALongAdvanceAndKeepsWhatWasDone)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        harness::TempDir dir;
        const std::string vcd = dir.path() + "/lines.vcd";
        pid_t pid =
            start_board(dir, {"--script", "-"}, "uptime\ntrace start " + vcd + "\nadvance 10000h\nuptime\n");
        // Written line by line: the advance is under way once it is echoed.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (read_file(dir.path() + "/out").find("kcmd> advance 10000h\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, sig);
        Outcome o = finish_board(dir, pid);
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, 128 + sig);
        EXPECT_NE(o.out.find("kcmd> uptime\nup 0.00 s (0 ticks) since boot 1; jiffies 0\n"),
                  std::string::npos)
            << o.out;
        EXPECT_NE(o.out.find("trace: the GPIO lines and the restarts go to " + vcd), std::string::npos)
            << o.out;
        // The advance says how far it got; the line after it never ran.
        size_t at = o.out.find("advance: interrupted after ");
        ASSERT_NE(at, std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("kcmd> uptime", at), std::string::npos) << o.out;
        size_t up = o.out.find("; up ", at) + 5, end = o.out.find(" s\n", up);
        ASSERT_LT(end, o.out.size()) << o.out;
        std::string reached = o.out.substr(up, end - up);  // "1234.00"
        ASSERT_NE(o.err.rfind("board: "), std::string::npos) << o.err;
        EXPECT_EQ(o.err.substr(o.err.rfind("board: ")),
                  std::string("board: -:3: interrupted by SIG") + sigabbrev_np(sig) + "\n");
        // The dump ends with a time stamp at the time reached.
        std::string dump = read_file(vcd);
        std::string stamp =
            "#" + reached.substr(0, reached.find('.')) + reached.substr(reached.find('.') + 1);
        while (stamp.size() > 2 && stamp[1] == '0')
            stamp.erase(1, 1);
        ASSERT_GT(dump.size(), stamp.size() + 1);
        EXPECT_EQ(dump.substr(dump.size() - stamp.size() - 1), stamp + "\n")
            << dump.substr(dump.size() - 200);
    }
}

// Waits until the run has echoed `line`: the command is under way.
void wait_for_echo(const harness::TempDir &dir, const std::string &line)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_file(dir.path() + "/out").find("kcmd> " + line + "\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Module code that loops without a kernel call (a timer of spin's, while the
// clock moves) never lets the run look for its stop: a second stop ends the
// process at once, by that signal, rather than being noted again by a run
// that will never look.
TEST(Script, SecondStopEndsARunThatCannotLook)
{
    BrokenModules broken;
    harness::TempDir dir;
    pid_t pid = start_board(dir, {"--modules", broken.dir.path(), "--script", "-"},
                            "insmod spin\nadvance 2s\nuptime\n");
    wait_for_echo(dir, "advance 2s");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into spin's timer
    kill(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the first stop cannot be seen by looping module code";
    kill(pid, SIGTERM);
    int st = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            FAIL() << "the second stop did not end the run";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
}

// On the board's MIPS objects module code is emulated: a stop while it loops
// reaches it through the board (its session hands the run's stop to the
// kernel), the code is abandoned at once rather than at the end of its
// budget of instructions, and the run ends as stopped, not as a dead board.
// callspin's init calls into the kernel on every round, so its budget lasts
// seconds: the stop comes in well before it runs out.
TEST(MipsScript, StopWhileModuleCodeLoopsEndsAsInterrupted)
{
    harness::TempDir modules, dir;
    for (auto &e : std::filesystem::directory_iterator(SIM_MIPS_MODULE_DIR))
        std::filesystem::create_symlink(e.path(), modules.path() + "/" + e.path().filename().string());
    std::filesystem::create_symlink(std::string(SIM_MIPS_TEST_MODULE_DIR) + "/callspin.o",
                                    modules.path() + "/callspin.o");
    pid_t pid = start_board(dir, {"--mips", "--modules", modules.path(), "--script", "-"},
                            "insmod callspin\nuptime\n");
    wait_for_echo(dir, "insmod callspin");
    kill(pid, SIGTERM);
    Outcome o = finish_board(dir, pid);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 128 + SIGTERM) << o.err;
    ASSERT_NE(o.err.rfind("board: "), std::string::npos) << o.err;
    EXPECT_EQ(o.err.substr(o.err.rfind("board: ")), "board: -:1: interrupted by SIGTERM\n");
    EXPECT_NE(o.out.find("stopped on request before it returned"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("kcmd> uptime"), std::string::npos) << o.out;
}

}  // namespace
