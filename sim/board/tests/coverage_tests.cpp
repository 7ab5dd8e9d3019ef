// The coverage count of scripted runs on the board's MIPS objects (--mips
// --coverage FILE): what a script ran, line by line, as lcov and genhtml read
// the tracefile.
#include "board_runs.hpp"
#include "cannot_run.h"
#include "tmux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace board_runs;

// The DA counts of the record of the file whose path ends in `/name`, and its
// path.
struct FileRecord {
    std::string path;
    std::map<unsigned, unsigned long long> lines;
};

FileRecord record_of(const std::string &tracefile, const std::string &name)
{
    FileRecord r;
    std::istringstream in(tracefile);
    bool ours = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("SF:"))
            ours = line.ends_with("/" + name) && (r.path = line.substr(3), true);
        else if (ours && line.starts_with("DA:"))
            r.lines[unsigned(std::stoul(line.substr(3)))] = std::stoull(line.substr(line.find(',') + 1));
    }
    return r;
}

unsigned line_holding(const std::string &path, const std::string &text)
{
    std::istringstream in(read_file(path));
    unsigned n = 0;
    for (std::string line; std::getline(in, line);)
        if (++n, line.find(text) != std::string::npos)
            return n;
    ADD_FAILURE() << path << " has no line holding " << text;
    return 0;
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Scripts of the facts a coverage report must show: a hold of the button
// for 180 polls (9 s), 181 and 200; a keeper that keeps on, one that stops.
struct FactScripts {
    harness::TempDir dir;
    struct Script {
        const char *name, *text;
        // The times brdio's monitor counts a poll pressed, its long-press line
        // runs, and tickguard's restart line runs.
        unsigned long long pressed, long_press, restart;
    };
    static constexpr Script scripts[] = {
        {"hold-180", "button hold 9s\nwait-for board: boot 2 within 11s\n", 180, 0, 0},
        {"hold-181", "button hold 9050ms\nwait-for << RESET TO DEFAULT >> within 10s\nadvance 2s\n", 181, 1,
         0},
        {"hold-200", "button hold 10s\nadvance 11s\nbrdio restore\nexpect restore-default request 1\n", 200,
         20, 0},
        {"keeper-on", "advance 60s\nuptime\nexpect since boot 1\n", 0, 0, 0},
        {"keeper-off", "watchdog off\nwait-for Restarting system within 25s\n", 0, 0, 1},
    };
    FactScripts()
    {
        for (const Script &s : scripts)
            std::ofstream(dir.path() + "/" + s.name + ".board") << s.text;
    }
    std::string path(const Script &s) const { return dir.path() + "/" + s.name + ".board"; }
};

// The lines of the facts: brdio's long press, tickguard's restart.
struct FactLines {
    unsigned long long pressed, long_press, restart;
};

FactLines facts_of(const std::string &tracefile)
{
    FileRecord brdio = record_of(tracefile, "brdio.cpp"), tickguard = record_of(tracefile, "tickguard.cpp");
    EXPECT_FALSE(brdio.path.empty() || tickguard.path.empty()) << tracefile;
    if (brdio.path.empty() || tickguard.path.empty())
        return {~0ull, ~0ull, ~0ull};
    unsigned pressed = line_holding(brdio.path, "btick++;"),
             press = line_holding(brdio.path, "<< RESET TO DEFAULT >>");
    unsigned restart = line_holding(tickguard.path, "Restarting system");
    EXPECT_TRUE(brdio.lines.count(pressed) && brdio.lines.count(press) && tickguard.lines.count(restart))
        << "lines with code have DA records";
    return {brdio.lines[pressed], brdio.lines[press], tickguard.lines[restart]};
}

// Each script alone: the monitor's count of a pressed poll runs once a poll
// the button is held, the long-press line once a poll from the 181st on (as
// often as the console shows its message), never on a shorter hold; the
// watchdog's restart line only when the keeper stops.
TEST(MipsCoverage, ALinesCountIsTheTimesTheScriptRanIt)
{
    FactScripts f;
    for (const FactScripts::Script &s : FactScripts::scripts) {
        SCOPED_TRACE(s.name);
        const std::string info = f.dir.path() + "/" + s.name + ".info";
        Outcome o = run_board({"--mips", "--coverage", info, "--script", f.path(s)});
        ASSERT_EQ(o.status, 0) << o.err;
        const std::string tracefile = read_file(info);
        FactLines lines = facts_of(tracefile);
        EXPECT_EQ(lines.pressed, s.pressed);
        EXPECT_EQ(lines.long_press, s.long_press);
        EXPECT_EQ(lines.long_press, occurrences(o.out, "<< RESET TO DEFAULT >>"));
        EXPECT_EQ(lines.restart, s.restart);
    }
}

// A suite adds up its boards' counts, and writes the same bytes however many
// boards run at once.
TEST(MipsCoverage, ASuiteAddsItsBoardsCountsTheSameAtEveryJ)
{
    FactScripts f;
    std::string first;
    for (const char *jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const std::string info = f.dir.path() + "/suite-" + jobs + ".info";
        Outcome o = run_board({"--mips", "-j", jobs, "--coverage", info, "--out", f.dir.path() + "/o" + jobs,
                               "--script", f.dir.path()});
        ASSERT_EQ(o.status, 0) << o.err << o.out;
        const std::string tracefile = read_file(info);
        FactLines lines = facts_of(tracefile);
        unsigned long long long_press = 0, restart = 0;
        for (const FactScripts::Script &s : FactScripts::scripts)
            long_press += s.long_press, restart += s.restart;
        EXPECT_EQ(lines.long_press, long_press);
        EXPECT_EQ(lines.restart, restart);
        if (first.empty())
            first = tracefile;
        else
            EXPECT_EQ(tracefile, first);
    }
}

// What CI reads the report with: lcov's summary and list, and genhtml's
// pages, without a warning.
TEST(MipsCoverage, LcovAndGenhtmlReadTheReportWithoutAWarning)
{
    int status = 0;
    harness::run({"sh", "-c", "command -v lcov && command -v genhtml"}, &status);
    if (status != 0)
        SKIP_OR_FAIL_IN_CI("lcov and genhtml are not installed (scripts/deps test)");
    FactScripts f;
    const std::string info = f.dir.path() + "/r.info", html = f.dir.path() + "/html";
    Outcome o =
        run_board({"--mips", "--coverage", info, "--out", f.dir.path() + "/o", "--script", f.dir.path()});
    ASSERT_EQ(o.status, 0) << o.err;
    struct Reading {
        std::string command;
        std::string shows;
    } readings[] = {
        {"lcov --summary " + info, "lines......:"},
        {"lcov --list " + info, "brdio.cpp"},
        {"genhtml --demangle-cpp -o " + html + " " + info, "Overall coverage rate:"},
    };
    for (const Reading &r : readings) {
        SCOPED_TRACE(r.command);
        std::string out = harness::run({"sh", "-c", r.command + " 2>&1"}, &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find(r.shows), std::string::npos) << out;
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    }
    const std::string page = read_file(html + "/index.html");
    EXPECT_NE(page.find("brdio"), std::string::npos);
    EXPECT_NE(page.find("tickguard"), std::string::npos);
}

// A one-command console run counts too: the board's process writes the
// report as it ends, and a report it cannot write fails the run.
TEST(MipsCoverage, AConsoleRunWritesItsReportAsItsBoardEnds)
{
    harness::TempDir dir;
    const std::string info = dir.path() + "/c.info";
    Outcome o = run_board({"--mips", "--coverage", info, "brdio", "restore"});
    if (o.err.find("board: --mips:") != std::string::npos)
        SKIP_OR_FAIL_IN_CI("no console for --mips: " + o.err);
    ASSERT_EQ(o.status, 0) << o.err;
    FileRecord brdio = record_of(read_file(info), "brdio.cpp");
    ASSERT_FALSE(brdio.path.empty()) << read_file(info);
    // The restore query's reply; the line of a command brdio does not know.
    const unsigned reply = line_holding(brdio.path, "if (put_user32(restore, value_addr))"),
                   unknown = line_holding(brdio.path, "unknown private command");
    ASSERT_TRUE(brdio.lines.count(unknown) && brdio.lines.count(reply));
    EXPECT_EQ(brdio.lines[reply], 1u);  // the one request
    EXPECT_EQ(brdio.lines[unknown], 0u);
    o = run_board({"--mips", "--coverage", "/dev/full", "brdio", "restore"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.err.ends_with("\nboard: --coverage: cannot write /dev/full: No space left on device\n"))
        << o.err;
}

// An object without line information: one line naming it and how to build
// it with them, and the run goes on; the objects with them are counted.
TEST(MipsCoverage, AnObjectWithoutLineInformationIsNamed)
{
    harness::TempDir modules, dir;
    for (auto &e : std::filesystem::directory_iterator(SIM_MIPS_MODULE_DIR))
        if (e.path().filename() != "debug")
            std::filesystem::create_symlink(e.path(), modules.path() + "/" + e.path().filename().string());
    // zonelit's copy with debug information stays; brdio's is another file.
    std::filesystem::create_directory(modules.path() + "/debug");
    std::filesystem::create_symlink(std::string(SIM_MIPS_MODULE_DIR) + "/debug/zonelit.o",
                                    modules.path() + "/debug/zonelit.o");
    std::filesystem::create_symlink(std::string(SIM_MIPS_MODULE_DIR) + "/brdio.o",
                                    modules.path() + "/debug/brdio.o");
    const std::string ok = dir.path() + "/ok.board", info = dir.path() + "/c.info";
    std::ofstream(ok) << "uptime\nexpect since boot 1\n";
    Outcome o = run_board({"--mips", "--modules", modules.path(), "--coverage", info, "--script", ok});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string m = modules.path();
    EXPECT_NE(
        o.err.find("board: --coverage: " + m +
                   "/brdio.o: no line information (no line information "
                   "(.debug_line)): build it with -g into debug/brdio.o beside it; its lines are left out\n"),
        std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("board: --coverage: " + m + "/tickguard.o: no line information (cannot open " + m +
                         "/debug/tickguard.o): build it with -g into "
                         "debug/tickguard.o beside it; its lines are left out\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(occurrences(o.err, "no line information ("), 4u) << o.err;  // all but zonelit
    const std::string tracefile = read_file(info);
    EXPECT_FALSE(record_of(tracefile, "zonelit.cpp").path.empty()) << tracefile;
    EXPECT_TRUE(record_of(tracefile, "brdio.cpp").path.empty()) << tracefile;
}

// FILE that cannot be written: refused before any board starts, or the run
// fails with one line when it cannot be written at the end; a stale FILE is
// replaced. Without --mips there is nothing it counts.
TEST(MipsCoverage, WhereTheReportCannotGo)
{
    harness::TempDir dir;
    const std::string ok = dir.path() + "/ok.board";
    std::ofstream(ok) << "uptime\nexpect since boot 1\n";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string err;  // the last line of errors
        bool boots;
    } cases[] = {
        {"a folder that does not exist",
         {"--mips", "--coverage", "/nonexistent/c.info", "--script", ok},
         2,
         "board: --coverage: cannot write /nonexistent/c.info: No such file or directory\n",
         false},
        {"a folder",
         {"--mips", "--coverage", dir.path(), "--script", ok},
         2,
         "board: --coverage: cannot write " + dir.path() + ": Is a directory\n",
         false},
        {"the host flavour",
         {"--coverage", dir.path() + "/c.info", "--script", ok},
         2,
         "board: --coverage counts the board's MIPS module objects: add --mips\n",
         false},
        {"a full disk at the end of a script",
         {"--mips", "--coverage", "/dev/full", "--script", ok},
         1,
         "board: --coverage: cannot write /dev/full: No space left on device\n",
         true},
        {"a full disk at the end of a suite",
         {"--mips", "-j", "1", "--coverage", "/dev/full", "--out", dir.path() + "/o", "--script", ok},
         1,
         "board: --coverage: cannot write /dev/full: No space left on device\n",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = run_board(c.args);
        EXPECT_EQ(o.status, c.status) << o.err;
        std::string last = o.err.substr(o.err.rfind('\n', o.err.size() - 2) + 1);
        EXPECT_EQ(last, c.err) << o.err;
        EXPECT_EQ(o.err.find("board: up:") != std::string::npos || o.out.find("PASS") != std::string::npos,
                  c.boots)
            << o.err;
    }
    const std::string stale = dir.path() + "/stale.info";
    std::ofstream(stale) << std::string(100000, 'x') << "\n";
    Outcome o = run_board({"--mips", "--coverage", stale, "--script", ok});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string tracefile = read_file(stale);
    EXPECT_TRUE(tracefile.starts_with("TN:\nSF:")) << tracefile.substr(0, 80);
    EXPECT_EQ(tracefile.find('x' + std::string("xxx")), std::string::npos);
}

}  // namespace
