// Scripted runs of the board program: how each kind of outcome ends (status,
// what goes to standard output and to errors), and that a run is the same
// byte for byte every time.
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>

#ifndef BOARD_PROGRAM
#error "BOARD_PROGRAM: the launcher"
#endif

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs the board with `args`, the script text on standard input.
Outcome run_board(const std::vector<std::string> &args, const std::string &input = "")
{
    harness::TempDir dir;
    const std::string in = dir.path() + "/in", out = dir.path() + "/out", err = dir.path() + "/err";
    std::ofstream(in, std::ios::binary) << input;
    pid_t pid = fork();
    if (pid == 0) {
        int fds[3] = {open(in.c_str(), O_RDONLY), open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                      open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
        for (int i = 0; i < 3; ++i)
            dup2(fds[i], i);
        std::vector<char *> argv{const_cast<char *>(BOARD_PROGRAM)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(BOARD_PROGRAM, argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Outcome o;
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    o.out = read_file(out);
    o.err = read_file(err);
    return o;
}

// A module directory with the board's modules and one that breaks a kernel
// rule when loaded.
struct BrokenModules {
    harness::TempDir dir;
    BrokenModules()
    {
        for (auto &e : std::filesystem::directory_iterator(BOARD_MODULE_DIR))
            std::filesystem::create_symlink(e.path(), dir.path() + "/" + e.path().filename().string());
        std::filesystem::create_symlink(std::string(SIM_TEST_MODULE_DIR) + "/badtimer.so",
                                        dir.path() + "/badtimer.so");
    }
};

TEST(Script, OutcomesWithTheirStatusesAndMessages)
{
    BrokenModules broken;
    struct Case {
        const char *what;
        std::string script;
        int status;
        std::string err;  // the line of errors that says why ("" for none)
        std::string out;  // in the output
        size_t echoed;    // commands run
    } cases[] = {
        {"pass", "# a comment\n\nuptime\nexpect up 0.00 s\nexpect-not since boot 2\n", 0, "",
         "kcmd> uptime\nup 0.00 s (0 ticks) since boot 1", 1},
        {"unknown command", "uptime\nfrobnicate now\nuptime\n", 1,
         "board: -:2: unknown command 'frobnicate': ? lists the commands\n",
         "kcmd> frobnicate now\nunknown command 'frobnicate': ? lists the commands\n", 2},
        {"failed command", "rmmod nosuch\n", 1, "board: -:1: rmmod: nosuch is not loaded\n",
         "kcmd> rmmod nosuch\n", 1},
        {"failed expectation", "uptime\nexpect since boot 7\n", 1,
         "board: -:2: expected 'since boot 7' in the output\n", "kcmd> uptime\n", 1},
        {"expectation not to see", "lsmod\nexpect-not zonelit\n", 1,
         "board: -:2: did not expect 'zonelit' in the output: zonelit", "kcmd> lsmod\n", 1},
        {"wait-for time-out", "wait-for Restarting system within 14s\nuptime\n", 1,
         "board: -:1: 'Restarting system' not seen within 14.00 s\n", "", 0},
        {"board died", "uptime\ninsmod badtimer\nuptime\n", 3,
         "board: -:2: the board died: kernel self-check failed: timer added while already pending\n",
         "kcmd> insmod badtimer\n", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = run_board({"--modules", broken.dir.path(), "--script", "-"}, c.script);
        EXPECT_EQ(o.status, c.status);
        // The boot's messages go to errors, and then only the reason.
        std::string boot_end = "watchdog keeper on\n";
        size_t after_boot = o.err.find(boot_end);
        ASSERT_NE(after_boot, std::string::npos) << o.err;
        std::string reason = o.err.substr(after_boot + boot_end.size());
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
    Outcome o = run_board({"--script", "-", "--show-boot"},
                          "watchdog off\nwait-for Restarting system\nuptime\nexpect since boot 2\n"
                          "expect up 0.00 s\n");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("board: -:5: expected 'up 0.00 s'"), std::string::npos) << o.err;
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

// A value-change dump read back as a waveform viewer reads it: the variables
// from the header, then each line's value from each time stamp on.
struct Dump {
    std::string timescale;
    std::map<std::string, std::string> names;                               // identifier -> name
    std::map<std::string, std::vector<std::pair<uint64_t, char>>> changes;  // by name
    std::vector<uint64_t> events;                                           // of "restart"
    bool times_rise = true;

    explicit Dump(const std::string &text)
    {
        std::istringstream in(text);
        std::string word;
        uint64_t now = 0;
        bool header = true;
        while (in >> word) {
            if (header) {
                if (word == "$timescale") {
                    std::string part;
                    while (in >> part && part != "$end")
                        timescale += (timescale.empty() ? "" : " ") + part;
                } else if (word == "$var") {
                    std::string type, size, id, name, end;
                    in >> type >> size >> id >> name >> end;
                    names[id] = name;
                } else if (word == "$enddefinitions") {
                    header = false;
                }
                continue;
            }
            if (word[0] == '#') {
                uint64_t t = std::stoull(word.substr(1));
                times_rise = times_rise && (t > now || (t == now && changes.empty()));
                now = t;
            } else if (word[0] == '0' || word[0] == '1') {
                std::string name = names.at(word.substr(1));
                if (name == "restart")
                    events.push_back(now);
                else
                    changes[name].emplace_back(now, word[0]);
            }
        }
    }
    // The value of a line at a time.
    char at(const std::string &name, uint64_t t) const
    {
        char v = 'x';
        for (auto [when, value] : changes.at(name))
            if (when <= t)
                v = value;
        return v;
    }
};

TEST(Script, TraceIsAValueChangeDumpOfTheLinesAndTheRestarts)
{
    harness::TempDir dir;
    const std::string vcd = dir.path() + "/lines.vcd";
    Outcome o = run_board({"--script", "-"}, "advance 1s\ntrace start " + vcd +
                                                 "\nwlan ready\nadvance 1s\nwlan blink\nadvance 1s\n"
                                                 "button hold 500ms\nadvance 1s\ntrace stop\nadvance 1s\n");
    ASSERT_EQ(o.status, 0) << o.err << o.out;
    Dump d(read_file(vcd));
    EXPECT_EQ(d.timescale, "10 ms");
    EXPECT_TRUE(d.times_rise);
    ASSERT_EQ(d.changes.size(), 3u);
    // From the start (100 ticks): the DMZ LED lit by the boot, the rest off.
    EXPECT_EQ(d.at("reset_button_16", 100), '0');
    EXPECT_EQ(d.at("dmz_led_17", 100), '1');
    EXPECT_EQ(d.at("wlan_led_18", 100), '0');
    // The radio ready lights the WLAN LED at the next poll; the blink puts it
    // out for a while and lights it again.
    EXPECT_EQ(d.at("wlan_led_18", 106), '1');
    auto wlan = d.changes.at("wlan_led_18");
    ASSERT_GE(wlan.size(), 4u);
    EXPECT_EQ(wlan[2].second, '0');
    EXPECT_GE(wlan[2].first, 200u);
    EXPECT_EQ(wlan[3].second, '1');
    EXPECT_LE(wlan[3].first - wlan[2].first, 10u);
    // The button held from 300 to 350 ticks: a short press, a restart at the
    // poll that finds it let go, and a board that comes up with the DMZ LED
    // lit and the WLAN LED off.
    EXPECT_EQ(d.at("reset_button_16", 300), '1');
    EXPECT_EQ(d.at("reset_button_16", 349), '1');
    EXPECT_EQ(d.at("reset_button_16", 350), '0');
    ASSERT_EQ(d.events.size(), 1u);
    EXPECT_GE(d.events[0], 350u);
    EXPECT_LT(d.events[0], 356u);
    EXPECT_EQ(d.at("dmz_led_17", d.events[0] + 1), '1');
    EXPECT_EQ(d.at("wlan_led_18", d.events[0] + 1), '0');
    // Nothing after the stop.
    for (const auto &[name, list] : d.changes)
        EXPECT_LE(list.back().first, 500u) << name;
}

}  // namespace
