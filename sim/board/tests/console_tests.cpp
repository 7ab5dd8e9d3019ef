// The board's kernel console driven request by request, as the shell makes
// them: the opening request, completion and help, every command of the
// table, bad input, and the times the commands take; the README held to the
// table, and a table deeper than the console's walked by help, completion
// and that check.
#include "board_fixture.hpp"
#include "console/command_table.hpp"
#include "console/words.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace board_fixture;
using board_fixture::HZ;  // not the board header's own

TEST_F(BoardTest, OpeningRequestGetsThePromptAndEveryReplyFitsOneRead)
{
    take();
    EXPECT_EQ(console.request(std::string_view("\n\0", 2)), "kcmd>");
    EXPECT_NE(take().find("? lists the commands"), std::string::npos);
    // A completion of a full line is cut to the shell's one read of 256
    // bytes: the prompt, the TAB and 250 bytes of the 254 typed.
    std::string reply = console.request("insmod " + std::string(247, 'x') + "\t\n");
    EXPECT_EQ(reply.size(), 256u);
    EXPECT_EQ(reply.substr(0, 6), "kcmd>\t");
    // A one-shot command: the words with a blank after each, no newline.
    take();
    EXPECT_EQ(console.request("uptime "), "kcmd>");
    EXPECT_NE(take().find("up 0.00 s (0 ticks) since boot 1"), std::string::npos);
}

TEST_F(BoardTest, CompletionAsTheOperatorSeesIt)
{
    struct Case {
        std::string typed, handed_back, listed;
        bool bell;
    };
    const Case cases[] = {
        {"ins", "insmod ", "", false},
        {"  ins", "  insmod ", "", false},  // the operator's spacing is kept
        {"b", "b", "button  brdio", false},
        {"w", "w", "wlan  watchdog", false},
        {"watchdog o", "watchdog o", "on  off", false},
        {"watchdog of", "watchdog off ", "", false},
        {"button h", "button hold ", "", false},
        {"brdio re", "brdio rest", "", false},          // the common part of restart and restore
        {"insmod zon", "insmod zonedark ", "", false},  // zonelit is loaded already
        {"rmmod zon", "rmmod zonelit ", "", false},
        {"lsmod ", "lsmod ", "", true},
        {"xyz", "xyz", "", true},
        {"insmod brdio ", "insmod brdio ", "", true},
        {"button zz", "button zz", "", true},
        // A parameter is completed by its kind: a flag by its own word once
        // begun, a count, a time or a file not at all.
        {"dmesg --p", "dmesg --previous ", "", false},
        {"dmesg ", "dmesg ", "", true},
        {"dmesg --previous ", "dmesg --previous ", "", true},
        {"button hold ", "button hold ", "", true},
        {"trace start /t", "trace start /t", "", true},
    };
    for (const Case &c : cases) {
        take();
        EXPECT_EQ(console.request(c.typed + "\t\n"), "kcmd>\t" + c.handed_back) << c.typed;
        std::string seen = take();
        EXPECT_EQ(seen.find('\a') != std::string::npos, c.bell) << c.typed;
        if (c.listed.empty())
            EXPECT_EQ(lines_in(seen), 0u) << c.typed << ": " << seen;
        else  // on a row of its own below the typed line
            EXPECT_EQ(seen, "\r\n" + c.listed + "\r\n") << c.typed;
    }
    // The candidates follow the board: once zonelit is unloaded it is offered
    // for loading and no longer for unloading.
    command("rmmod zonelit");
    EXPECT_EQ(console.request("insmod zonel\t\n"), "kcmd>\tinsmod zonelit ");
    EXPECT_EQ(console.request("rmmod zonel\t\n"), "kcmd>\trmmod zonel");
}

TEST_F(BoardTest, HelpListsWhatFitsAndHandsTheLineBack)
{
    struct Case {
        std::string typed;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"",
         {"  help ", "  insmod <module> ", "  button [press|release|hold] ", "  advance <time> ", "  exit "}},
        {"w", {"  wlan ready|blink ", "  watchdog [on|off|ping] "}},
        {"button ", {"  button ", "  button press ", "  button release ", "  button hold <time> "}},
        {"button h", {"  button hold <time> "}},
        {"insmod ", {"  insmod <module> ", "  <module>: zonedark"}},
        {"advance ", {"  advance <time> ", "<time>: 500ms, 10s"}},
        {"nope", {"no command starts with 'nope'"}},
        {"nope ", {"unknown command 'nope'"}},
        {"wlan z", {"wlan: nothing starts with 'z'"}},
    };
    for (const Case &c : cases) {
        take();
        EXPECT_EQ(console.request(c.typed + "?\n"), "kcmd>\t" + c.typed) << c.typed;
        std::string seen = take();
        for (const std::string &s : c.shown)
            EXPECT_NE(seen.find(s), std::string::npos) << "'" << c.typed << "' should show '" << s << "':\n"
                                                       << seen;
        EXPECT_TRUE(only_text(seen));
    }
    take();
    console.request("w?\n");
    EXPECT_EQ(lines_in(take()), 2u);  // wlan and watchdog, nothing else
    console.request("button h?\n");
    EXPECT_EQ(lines_in(take()), 1u);  // hold alone: no line of the button itself
}

TEST_F(BoardTest, EveryCommandOfTheTableIsOfferedHelpedAndRuns)
{
    // The first line each command says, run one after the other on a fresh
    // board whose clock stands still.
    const std::map<std::string, std::string> first_lines = {
        {"help", "Commands (TAB completes a word, '?' after a word helps with it):"},
        {"insmod zonedark", "insmod: zonedark loaded"},
        {"rmmod zonedark", "rmmod: zonedark unloaded"},
        {"lsmod", "Module        Used  by           Exports"},
        {"dmesg --previous 1", "(no previous boot)"},
        {"button", "reset button: released"},
        {"button press", "reset button: pressed"},
        {"button release", "reset button: released"},
        {"button hold 1s", "reset button: pressed, let go in 1.00 s"},
        // The DMZ LED (17) and the WLAN LED (18) are outputs; their lines and
        // the button's are claimed; a lit LED is a low line.
        {"gpio", "GPIO_CTL   00000000   GPIO_CLAIM fff8ffff"},
        {"gpio history 1s", "gpio history: no full column yet, a column every 0.05 s"},
        {"trace", "trace: off"},
        {"trace start /dev/null",
         "trace: the GPIO lines and the restarts go to /dev/null (a value-change dump)"},
        {"trace stop", "trace: stopped, /dev/null closed"},
        {"wlan ready", "wlan: radio ready reported to brdio"},
        {"wlan blink", "wlan: one blink asked of brdio"},
        {"brdio restart", "[    0.00] board: *** restart after 0.00 s: restart request on /dev/brdio ***"},
        {"brdio restore", "brdio: restore-default request 0 (none)"},
        {"watchdog", "watchdog keeper: on, next request in 5.00 s"},
        {"watchdog on", "watchdog keeper: already on"},
        {"watchdog off", "watchdog keeper: off"},
        {"watchdog ping", "watchdog: one request sent"},
        {"uptime", "up 0.00 s (0 ticks) since boot 2; jiffies 0"},
        {"advance 1s", "clock moved on by 1.00 s; up 1.00 s"},
        {"exit", "exit: type exit alone on the line to leave the console"},
    };
    take();
    console.request("?\n");
    std::string listed = take();
    for (const board::Command &row : board::commands()) {
        const std::string &path = row.path;
        // Offered by completion, each word from its first two letters after
        // the words before it: completed, or taken further towards it, or
        // listed with its siblings.
        std::string typed;
        for (const std::string &word : board::split_words(path)) {
            const std::string whole = typed + word;
            take();
            std::string text = console.request(typed + word.substr(0, 2) + "\t\n").substr(6);
            std::string seen = take();
            EXPECT_TRUE(text == whole + " " ||
                        (whole.rfind(text, 0) == 0 && text.size() > typed.size() + 2) ||
                        seen.find(word) != std::string::npos)
                << path << ": " << text << " / " << seen;
            typed = whole + " ";
        }
        EXPECT_NE(listed.find("  " + path.substr(0, path.find(' '))), std::string::npos) << path;
        // And it runs, in the table's order, with a word of the kind each of
        // its parameters asks for: it succeeds and says what it did.
        std::string line = path;
        for (const board::Param &p : row.entry->params) {
            switch (p.kind) {
            case board::Kind::Flag:
                line += " " + p.name;
                break;
            case board::Kind::Time:
                line += " 1s";
                break;
            case board::Kind::Module:
                line += " zonedark";
                break;
            case board::Kind::Count:
                line += " 1";
                break;
            case board::Kind::File:
                line += " /dev/null";
                break;
            case board::Kind::Text:
                FAIL() << path << ": a script line on the operator's console";
            }
        }
        auto said = first_lines.find(line);
        ASSERT_NE(said, first_lines.end()) << line << ": give it a row here";
        std::string seen_run = command(line);
        EXPECT_FALSE(console.failed()) << line << ": " << seen_run;
        EXPECT_EQ(seen_run.substr(0, seen_run.find("\r\n")), said->second) << line;
    }
}

// A command's time reaches to its longest and not a tick further.
TEST_F(BoardTest, EachTimeTakesUpToItsCommandsLongest)
{
    const struct {
        const char *longest, *beyond, *said;
    } limits[] = {
        {"button hold 1h", "button hold 360001t", "button hold: 360001t is too long: at most 3600.00 s"},
        {"gpio history 60s", "gpio history 6001t", "gpio history: 6001t is too long: at most 60.00 s"},
    };
    for (const auto &l : limits) {
        std::string seen = command(l.longest);
        EXPECT_FALSE(console.failed()) << l.longest << ": " << seen;
        seen = command(l.beyond);
        EXPECT_TRUE(console.failed()) << l.beyond;
        EXPECT_NE(seen.find(l.said), std::string::npos) << seen;
    }
}

TEST_F(BoardTest, BadInputGetsOneLineAndTheBoardGoesOn)
{
    const std::string bad[] = {
        "foo",
        std::string("\x01\x02\x1b[2J\xff", 7),
        std::string("ls\0mod", 6),
        "insmod",
        "insmod a b",
        "insmod ../../etc/passwd",
        "insmod nosuch",
        "insmod brdio",  // loaded already
        "rmmod nosuch",
        "rmmod brdio",      // wlandrv uses it
        "rmmod tickguard",  // the keeper holds it open
        "lsmod now",
        "dmesg x",
        "dmesg 99999999",
        "dmesg -1",
        "button hold",
        "button hold 1.5.5s",
        "button hold 2h",
        "button push",
        "wlan",
        "wlan ready now",
        "brdio",
        "brdio reboot",
        "watchdog of",
        "advance",
        "advance 0",
        "advance 0s",
        "advance -1s",
        "advance 1e3",
        "advance 99999999999999s",
        "uptime please",
        "exit now",
        std::string(300, '\xff'),
    };
    for (const std::string &line : bad) {
        for (const std::string &request : {line + "\n", line + " "}) {
            take();
            std::string reply = console.request(request);
            std::string seen = take();
            EXPECT_EQ(reply, "kcmd>") << board::printable(request);
            EXPECT_TRUE(console.failed()) << board::printable(request);
            EXPECT_EQ(lines_in(seen), 1u) << board::printable(request) << ":\n" << seen;
            EXPECT_TRUE(only_text(seen)) << board::printable(seen);
        }
    }
    // A request far longer than the shell ever writes.
    take();
    EXPECT_EQ(console.request(std::string(100000, 'a') + "\t\n"), "kcmd>\t");
    EXPECT_EQ(lines_in(take()), 1u);
    EXPECT_EQ(b.boots(), 1u);
    EXPECT_EQ(b.kernel().modules().size(), 4u);
    EXPECT_NE(command("uptime").find("since boot 1"), std::string::npos);
}

// What the README's table of console commands and its table of script lines
// say that `table` does not, and the other way round: a line each, none when
// they agree. The table of commands names each command and nothing else; the
// table of script lines names each line of scripts alone, and only rows of
// the table.
std::vector<std::string> readme_drift(std::istream &readme, const std::vector<board::Entry> &table)
{
    const std::string commands_header = "| command | what it does |",
                      script_header = "| line | succeeds when |";
    std::map<std::string, std::set<std::string>> tables;  // by their header
    std::set<std::string> *rows = nullptr;
    for (std::string line; std::getline(readme, line);) {
        if (line == commands_header || line == script_header)
            rows = &tables[line];
        else if (line.empty() || line[0] != '|')
            rows = nullptr;
        if (!rows || line.rfind("| `", 0) != 0)
            continue;
        // The first column: `command`, `command` / `command`, ...
        std::string first = line.substr(2, line.find(" | ") - 2);
        for (size_t at = first.find('`'); at != std::string::npos; at = first.find('`', at)) {
            size_t end = first.find('`', at + 1);
            rows->insert(first.substr(at + 1, end - at - 1));
            at = end + 1;
        }
    }
    const std::vector<std::string> commands = board::command_paths(false, table),
                                   all = board::command_paths(true, table);
    auto in = [](const std::vector<std::string> &paths, const std::string &path) {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    };
    const std::set<std::string> &command_rows = tables[commands_header], &script_rows = tables[script_header];
    std::vector<std::string> drift;
    for (const std::string &path : commands)
        if (!command_rows.count(path))
            drift.push_back(path + " is not in the README's table of commands");
    for (const std::string &row : command_rows)
        if (!in(commands, row))
            drift.push_back(row + " is in the README's table of commands and is no command");
    for (const std::string &path : all)
        if (!in(commands, path) && !script_rows.count(path))
            drift.push_back(path + " is not in the README's table of script lines");
    for (const std::string &row : script_rows)
        if (!in(all, row))
            drift.push_back(row + " is in no table");
    return drift;
}

TEST(CommandTable, IsTheOneTheReadmeDescribes)
{
    std::ifstream readme(BOARD_README);
    ASSERT_TRUE(readme) << BOARD_README;
    EXPECT_EQ(readme_drift(readme, board::command_table()), std::vector<std::string>{});
}

// ---- a table deeper than the console's ----

void nothing(board::Call &) {}

// A group in a group (`wlan led`), a command whose subcommand has its own
// (`watchdog period set`), and a line of scripts alone.
const std::vector<board::Entry> &deep_table()
{
    using board::Kind;
    static const std::vector<board::Entry> table = {
        {.name = "wlan",
         .help = "the wireless driver",
         .sub =
             {
                 {.name = "ready", .help = "the radio is ready", .run = nothing},
                 {.name = "led",
                  .help = "the WLAN LED",
                  .sub =
                      {
                          {.name = "on", .help = "light it", .run = nothing},
                          {.name = "off", .help = "put it out", .run = nothing},
                          {.name = "blink",
                           .params = {{.kind = Kind::Time, .name = "<time>", .most = board::Ticks(10 * HZ)}},
                           .help = "blink it for <time>",
                           .run = nothing},
                      }},
             }},
        {.name = "watchdog",
         .help = "the keeper: its state",
         .run = nothing,
         .sub =
             {
                 {.name = "period",
                  .help = "how often it asks",
                  .run = nothing,
                  .sub = {{.name = "set",
                           .params = {{.kind = Kind::Time, .name = "<time>", .most = board::Ticks(10 * HZ)}},
                           .help = "ask every <time>",
                           .run = nothing}}},
             }},
        {.name = "expect",
         .params = {{.kind = Kind::Text, .name = "TEXT"}},
         .help = "a line shown contains TEXT",
         .run = nothing,
         .script = true},
    };
    return table;
}

// What help lists and the README names: every entry that runs, at any
// depth, in the table's order, each found again by its words.
TEST(DeepCommandTable, EveryCommandIsListedWithItsUsage)
{
    const std::vector<std::string> operators = {
        "wlan ready",
        "wlan led on",
        "wlan led off",
        "wlan led blink <time>",
        "watchdog",
        "watchdog period",
        "watchdog period set <time>",
    };
    std::vector<std::string> scripts = operators;
    scripts.push_back("expect TEXT");
    for (bool script : {false, true}) {
        EXPECT_EQ(board::command_paths(script, deep_table()), script ? scripts : operators) << script;
        for (const board::Command &c : board::commands(script, deep_table())) {
            board::Walk w = board::walk(board::split_words(c.path), script, deep_table());
            EXPECT_EQ(w.entry, c.entry) << c.path;
            EXPECT_EQ(w.path, c.path);
            EXPECT_TRUE(c.entry->run) << c.path;
        }
    }
}

TEST_F(BoardTest, DeepCommandTableIsCompletedAndHelpedAtEveryLevel)
{
    struct Completed {
        std::string typed, text;
        std::vector<std::string> listed;
        bool bell;
    };
    const Completed completed[] = {
        {"wlan l", "wlan led ", {}, false},
        {"wlan led ", "wlan led ", {"on", "off", "blink"}, false},
        {"wlan led o", "wlan led o", {"on", "off"}, false},
        {"wlan led of", "wlan led off ", {}, false},
        {"watchdog period s", "watchdog period set ", {}, false},
        {"wlan led blink ", "wlan led blink ", {}, true},  // a time is not completed
        {"wlan led x", "wlan led x", {}, true},
        {"wlan led on o", "wlan led on o", {}, true},
        {"wlan lex o", "wlan lex o", {}, true},
    };
    for (const Completed &c : completed) {
        board::Completion got = board::complete_line(c.typed, b, false, deep_table());
        EXPECT_EQ(got.text, c.text) << c.typed;
        EXPECT_EQ(got.listed, c.listed) << c.typed;
        EXPECT_EQ(got.bell, c.bell) << c.typed;
    }
    struct Helped {
        std::string typed;
        std::vector<std::string> starts;  // of each line, in order
        std::string error;
    };
    const Helped helped[] = {
        {"", {"  wlan ready|led ", "  watchdog [period] "}, ""},
        {"wlan ", {"  wlan ", "  wlan ready ", "  wlan led on|off|blink "}, ""},
        {"wlan led ", {"  wlan led ", "  wlan led on ", "  wlan led off ", "  wlan led blink <time> "}, ""},
        {"wlan led b", {"  wlan led blink <time> "}, ""},
        {"wlan led blink ", {"  wlan led blink <time> ", "  <time>: "}, ""},
        {"watchdog period ", {"  watchdog period ", "  watchdog period set <time> "}, ""},
        {"wlan led z", {}, "wlan led: nothing starts with 'z'"},
        {"wlan led zz ", {}, "wlan led: unknown 'zz': one of on, off, blink"},
    };
    for (const Helped &h : helped) {
        board::Help got = board::help_for(h.typed, b, false, deep_table());
        ASSERT_EQ(got.lines.size(), h.starts.size()) << "'" << h.typed << "'";
        for (size_t i = 0; i < h.starts.size(); ++i)
            EXPECT_EQ(got.lines[i].substr(0, h.starts[i].size()), h.starts[i]) << "'" << h.typed << "'";
        EXPECT_EQ(got.error, h.error) << "'" << h.typed << "'";
    }
}

// The README check holds a README to the table at any depth: a row missing
// for a command of the third level, or one for a group that does not run,
// is drift.
TEST(DeepCommandTable, ReadmeCheckSeesTheThirdLevel)
{
    const std::string commands_table = "| command | what it does |\n|---|---|\n",
                      script_table = "\n| line | succeeds when |\n|---|---|\n| `expect TEXT` | a line |\n";
    struct Case {
        std::string rows;
        std::vector<std::string> drift;
    };
    const Case cases[] = {
        {"| `wlan ready`, `wlan led on`, `wlan led off`, `wlan led blink <time>` | the LED |\n"
         "| `watchdog`, `watchdog period`, `watchdog period set <time>` | the keeper |\n",
         {}},
        {"| `wlan ready`, `wlan led on`, `wlan led blink <time>` | the LED |\n"
         "| `watchdog`, `watchdog period`, `watchdog period set <time>` | the keeper |\n",
         {"wlan led off is not in the README's table of commands"}},
        {"| `wlan ready`, `wlan led`, `wlan led on`, `wlan led off`, `wlan led blink <time>` | the LED |\n"
         "| `watchdog`, `watchdog period` | the keeper |\n",
         {"watchdog period set <time> is not in the README's table of commands",
          "wlan led is in the README's table of commands and is no command"}},
    };
    for (const Case &c : cases) {
        std::istringstream readme(commands_table + c.rows + script_table);
        EXPECT_EQ(readme_drift(readme, deep_table()), c.drift) << c.rows;
    }
    std::istringstream without_script_lines(commands_table + cases[0].rows);
    EXPECT_EQ(readme_drift(without_script_lines, deep_table()),
              std::vector<std::string>{"expect TEXT is not in the README's table of script lines"});
    std::istringstream with_a_line_of_no_table(commands_table + cases[0].rows + script_table +
                                               "| `wlan led lit` | the LED is lit |\n");
    EXPECT_EQ(readme_drift(with_a_line_of_no_table, deep_table()),
              std::vector<std::string>{"wlan led lit is in no table"});
}

// ---- times ----

TEST(ParseTime, UnitsRoundingAndLimits)
{
    const std::pair<const char *, uint64_t> good[] = {
        {"10s", 1000}, {"500ms", 50}, {"2.5s", 250}, {"3m", 18000}, {"1h", 360000}, {"250t", 250},
        {"7", 700},    {"15ms", 2},   {"0.001s", 1}, {".5s", 50},   {"1.", 100},
    };
    for (auto [text, ticks] : good)
        EXPECT_EQ(board::parse_time(text, board::MAX_TIME), board::Ticks(ticks)) << text;
    for (const char *text : {"", "s", "1x", "-1", "1..2", "0", "0s", "0.000t", "2h", "1e3", "9999999999999",
                             "1 s", "10S", "."}) {
        std::string why;
        EXPECT_FALSE(board::parse_time(text, board::MAX_TIME, &why)) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
}

}  // namespace
