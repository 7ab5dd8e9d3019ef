// The launcher's parts: what the command line asked for, and the scripted
// run it may ask for instead of the console session.
#pragma once

#include "board/clock.hpp"
#include "board/module_source.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace board {

struct Settings {
    std::vector<std::string> scripts;  // files, folders, "-" for standard input; none: the console
    bool manual_clock = false;
    bool show_boot = false;
    ModuleSource modules;
    std::vector<std::string> words;  // for the console, as one command
    unsigned jobs = 0;               // boards at once in a suite; 0: one a core
    std::string out_dir;             // a suite's output folders; empty: a fresh one in TMPDIR
    std::string junit;               // where a suite's JUnit report goes, if anywhere
    Ticks timeout;                   // host time a script may run; 0: no limit
    // Standard output or errors were closed when the board started (they
    // are on /dev/null since): what the run writes there is lost.
    bool stdout_closed = false, stderr_closed = false;
    std::string coverage;            // where the lcov tracefile of the modules' code goes, if anywhere
    std::string gdb;                 // [HOST:]PORT of a GDB server for the emulated CPU; empty: none
    bool gdb_wait = false;           // the boot's first module instruction waits for the debugger
};

// The status of a session the debugger killed, as of a process killed.
constexpr int KILLED_BY_DEBUGGER = 128 + 9;

// Reads the command line into `s` (launcher_options.cpp). Returns -1 to go
// on, or the exit status: 0 after the help, 2 with one line for a usage error.
int parse_options(int argc, char **argv, Settings &s);

// Where a scripted run's output goes, as messages name it, and why what it
// wrote was lost, once the run has ended (empty: nothing was).
struct ScriptOutput {
    std::string out_name = "standard output";
    std::string err_name = "standard error";
    std::string lost;
};

// Runs the script at `path` ("-": standard input) in this process, named
// `name` in messages; the exit status. Output that cannot be written (to the
// end: standard output is flushed and checked) fails the run.
int run_script_file(const Settings &s, const std::string &path, const std::string &name,
                    ScriptOutput &output);

// The coverage count (launcher_coverage.cpp), when asked for: kept by every
// board of this process, and of the processes it forks, from here on.
void start_coverage(const Settings &s);
// Writes the count to the tracefile (objects without line tables said on
// standard error, one line each); false, with one line said, when the file
// cannot be written.
bool write_coverage(const Settings &s);
// A suite's: each board's count saved in its script's folder, and the
// runner's sum of them in the folders' order.
bool save_coverage(const std::string &dir, std::string &why);
bool merge_coverage(const std::vector<std::string> &dirs);

// Several scripts, a folder of them, or an output folder, a report or a
// number of boards asked for: a suite (suite.cpp).
bool is_suite(const Settings &s);

}  // namespace board
