// The launcher's command line: its options, one table for parsing and help.
#include "launcher.hpp"
#include "console/time.hpp"
#include "suite.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace board {

namespace {

struct OptionRow {
    const char *name;
    const char *value;  // what the option takes, or null
    const char *help;
    // False, with the reason, for a value it cannot take.
    bool (*set)(Settings &, const char *value, std::string *why);
    bool script_only = false;  // means something only with --script
};

bool set_modules(Settings &s, const char *v, std::string *why)
{
    // A board without its modules would boot and pass checks it should fail.
    struct stat st;
    errno = 0;
    if (stat(v, &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = std::string("cannot read ") + v + ": " + std::strerror(errno ? errno : ENOTDIR);
        return false;
    }
    s.modules.dir = v;
    return true;
}

constexpr unsigned long MOST_JOBS = 1024;

bool set_jobs(Settings &s, const char *v, std::string *why)
{
    char *end = nullptr;
    errno = 0;
    unsigned long n = std::strtoul(v, &end, 10);
    if (*v < '1' || *v > '9' || *end) {
        *why = std::string("not a number of boards: '") + v + "'";
        return false;
    }
    if (errno || n > MOST_JOBS) {
        *why = std::string("at most ") + std::to_string(MOST_JOBS) + " boards at once: '" + v + "'";
        return false;
    }
    s.jobs = unsigned(n);
    return true;
}

// Why a file cannot be written at `path` (an errno), 0 when it can: it is a
// writable file, or a new one in a folder it may be made in.
int unwritable(const char *path)
{
    struct stat st;
    if (stat(path, &st) == 0)
        return S_ISDIR(st.st_mode) ? EISDIR : access(path, W_OK) == 0 ? 0 : errno;
    if (errno != ENOENT)
        return errno;
    std::string p = path, dir = p.find('/') == std::string::npos ? "." : p.substr(0, p.rfind('/') + 1);
    if (stat(dir.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

// The report is written at the run's end: a place it cannot go is said
// before any board starts, not after the whole run.
bool set_junit(Settings &s, const char *v, std::string *why)
{
    if (int error = unwritable(v)) {
        *why = std::string("cannot write ") + v + ": " + std::strerror(error);
        return false;
    }
    s.junit = v;
    return true;
}

bool set_coverage(Settings &s, const char *v, std::string *why)
{
    if (int error = unwritable(v)) {
        *why = std::string("cannot write ") + v + ": " + std::strerror(error);
        return false;
    }
    s.coverage = v;
    return true;
}

bool set_timeout(Settings &s, const char *v, std::string *why)
{
    constexpr Ticks LONGEST{30 * 24 * 3600 * HZ};  // a month: beyond any CI job
    auto ticks = parse_time(v, LONGEST, why);
    if (!ticks)
        return false;
    s.timeout = *ticks;
    return true;
}

const OptionRow options[] = {
    {"--script", "FILE",
     "run the console commands of FILE (- for standard input) and end; several "
     "files or folders (their *.board files): a suite",
     [](Settings &s, const char *v, std::string *) {
         s.scripts.push_back(v);
         return true;
     }},
    {"--manual-clock", nullptr, "the clock moves only on advance and timed commands",
     [](Settings &s, const char *, std::string *) { return s.manual_clock = true; }},
    {"--show-boot", nullptr, "the boot's messages on standard output",
     [](Settings &s, const char *, std::string *) { return s.show_boot = true; }, true},
    {"--modules", "DIR", "load the board's modules from DIR", set_modules},
    {"--mips", nullptr, "the board's own MIPS module objects, run on an emulated MIPS CPU",
     [](Settings &s, const char *, std::string *) {
         s.modules.flavour = sim::ModuleFlavour::Mips;
         return true;
     }},
    {"-j", "N", "N boards at once (default: one a core)", set_jobs, true},
    {"--out", "DIR", "a folder a script in DIR: its output, errors and traces",
     [](Settings &s, const char *v, std::string *) {
         s.out_dir = v;
         return true;
     },
     true},
    {"--junit", "FILE", "write a JUnit XML report to FILE", set_junit, true},
    {"--gdb", "[HOST:]PORT",
     "with --mips: a GDB server for the emulated CPU on PORT (0: a free one) of 127.0.0.1, or of HOST",
     [](Settings &s, const char *v, std::string *) {
         s.gdb = v;
         return true;
     }},
    {"--gdb-wait", nullptr, "with --gdb: the boot's first module instruction waits for the debugger",
     [](Settings &s, const char *, std::string *) { return s.gdb_wait = true; }},
    {"--coverage", "FILE",
     "with --mips: when the run ends, an lcov tracefile in FILE of the times each line of module code ran",
     set_coverage},
    {"--timeout", "TIME", "end a script that runs longer than TIME (host time) with status 124", set_timeout,
     true},
};

void usage(FILE *to)
{
    std::fprintf(to, "usage: board [option...] [word...]\n"
                     "       board --script FILE|DIR|- [option...] [FILE|DIR...]\n"
                     "  words: one console command, then the board stops; none: the interactive console\n");
    for (const OptionRow &o : options) {
        std::string name = std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
        std::fprintf(to, "  %-18s %s%s\n", name.c_str(), o.script_only ? "with --script: " : "", o.help);
    }
    std::fprintf(to, "  %-18s %s\n", "-h, --help", "this help");
}

// Options come before the words; "--" ends them, and so does the first word
// that is not an option ("-" alone is a word). With --script there are no
// words: what follows are more scripts, options among them. Returns -1 to go
// on, or the exit status; for a usage error (2), the line saying why in `why`,
// and whether the usage follows it.
int parse(int argc, char **argv, Settings &s, std::string *why, bool *with_usage)
{
    std::vector<std::string> given;
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg[0] != '-' || arg == "-") {
            if (s.scripts.empty())
                break;
            s.scripts.push_back(arg);
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        const OptionRow *option = nullptr;
        for (const OptionRow &o : options)
            if (arg == o.name)
                option = &o;
        if (!option) {
            *why = "unknown option " + arg;
            *with_usage = true;
            return 2;
        }
        const char *value = nullptr;
        if (option->value) {
            if (++i == argc || !*argv[i]) {
                *why = std::string(option->name) + " needs " + option->value;
                return 2;
            }
            value = argv[i];
        }
        std::string reason;
        if (!option->set(s, value, &reason)) {
            *why = std::string(option->name) + ": " + reason;
            return 2;
        }
        if (option->script_only)
            given.push_back(option->name);
    }
    for (; i < argc; ++i)
        (s.scripts.empty() ? s.words : s.scripts).push_back(argv[i]);
    if (s.scripts.empty() && !given.empty()) {
        *why = given[0] + " needs --script";
        return 2;
    }
    // The host flavour's shared objects run as this machine's code, which the
    // count does not see.
    if (!s.coverage.empty() && s.modules.flavour != sim::ModuleFlavour::Mips) {
        *why = "--coverage counts the board's MIPS module objects: add --mips";
        return 2;
    }
    if (s.gdb_wait && s.gdb.empty()) {
        *why = "--gdb-wait needs --gdb";
        return 2;
    }
    // The host objects are native code in the board's kernel process: a
    // native debugger attaches to it.
    if (!s.gdb.empty() && s.modules.flavour != sim::ModuleFlavour::Mips) {
        *why = "--gdb debugs the emulated CPU of --mips; the host flavour's modules are native code: "
               "gdb -p $(cat <run dir>/board.pid)";
        return 2;
    }
    if (std::count(s.scripts.begin(), s.scripts.end(), "-") > 1) {
        *why = "standard input (-) can be one script only";
        return 2;
    }
    return -1;
}

}  // namespace

int parse_options(int argc, char **argv, Settings &s)
{
    std::string why;
    bool with_usage = false;
    int rc = parse(argc, argv, s, &why, &with_usage);
    if (rc != 2)
        return rc;
    // A report asked for after the word that was refused is a report all
    // the same: the refusal goes there too.
    for (int i = 1; s.junit.empty() && i + 1 < argc && std::string(argv[i]) != "--"; ++i)
        if (std::string unused; std::string(argv[i]) == "--junit" && *argv[i + 1])
            set_junit(s, argv[i + 1], &unused);
    refused_run(s, why);
    if (with_usage)
        usage(stderr);
    return 2;
}

}  // namespace board
