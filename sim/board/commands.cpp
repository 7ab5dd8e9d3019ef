// The kernel console's commands and their table.
#include "commands.hpp"
#include "trace.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace board {

// The six whitespace characters of the C locale, spelled out so that a set locale cannot change
// how a line splits into words. A byte above 0x7f is not blank.
bool blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string quoted(std::string_view word) { return "'" + printable(word) + "'"; }

// The separator goes in front of a word only once `out` holds text, so none stands at either end:
// "a" and "b" with "|" give "a|b". Empty words at the front leave no separator behind.
std::string join(const std::vector<std::string> &words, const char *between)
{
    std::string out;
    for (const std::string &w : words)
        out += (out.empty() ? "" : between) + w;
    return out;
}

// There is no quoting or escaping: any run of blanks parts two words, so "  dmesg  20 " gives
// "dmesg" and "20". A blank or empty line gives no words.
std::vector<std::string> split_words(std::string_view line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i]))
            ++i;
        size_t start = i;
        while (i < line.size() && !blank(line[i]))
            ++i;
        // After trailing blanks the first inner loop has already reached the end and nothing is
        // left to take; without this test the line would end in an empty word.
        if (i > start)
            words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

// The names of the subcommands take the place of the entry's own params, in brackets when the
// entry also runs by itself. So button, which has a run, gives "button [press|release|hold]", and
// wlan, which has none, gives "wlan ready|blink".
std::string usage(const std::string &path, const Entry &e)
{
    std::string params = e.params;
    if (!e.sub.empty()) {
        std::vector<std::string> names;
        for (const Entry &s : e.sub)
            names.push_back(s.name);
        params = join(names, "|");
        if (e.run)
            params = "[" + params + "]";
    }
    return params.empty() ? path : path + " " + params;
}

// A usage longer than 28 characters pushes its help to the right instead of being cut; the row as
// a whole is cut at 159 characters by the buffer.
std::string listing(const std::string &path, const Entry &e)
{
    char text[160];
    std::snprintf(text, sizeof text, "  %-28s %s", usage(path, e).c_str(), e.help.c_str());
    return text;
}

// Names match whole, so a shortened word is not found. Null means no such name, or a script-only
// entry looked up with `script` false. The pointer goes into `level` and is good only as long as
// that vector is neither changed nor destroyed.
const Entry *find(const std::vector<Entry> &level, std::string_view name, bool script)
{
    for (const Entry &e : level)
        if (e.name == name && (script || !e.script))
            return &e;
    return nullptr;
}

namespace {

// Takes the negative errno the board's calls return, so -ENOENT becomes the text for ENOENT.
std::string errno_text(int rc) { return std::strerror(-rc); }

// ---- the commands ----

void cmd_help(Call &c)
{
    // A transcript hook is what tells a script from the console here; it decides the heading and
    // whether the script-only entries are listed.
    const bool script = c.hooks.transcript != nullptr;
    c.out(script ? "Commands, and the lines of a script:"
                 : "Commands (TAB completes a word, '?' after a word helps with it):");
    for (const Entry &e : command_table()) {
        if (e.script && !script)
            continue;
        // An entry that only groups others, such as wlan or brdio, gets no row of its own, since
        // typing it alone runs nothing.
        if (e.sub.empty() || e.run) {
            // usage() would put the subcommands in place of the params. The copy has them emptied,
            // so button shows as plain "button" and its subcommands follow on rows of their own.
            Entry shown = e;
            shown.sub.clear();
            c.out(listing(e.name, shown));
        }
        for (const Entry &s : e.sub)
            c.out(listing(e.name + " " + s.name, s));
    }
    c.out(std::string(TIME_HELP));
}

// What insmod can still load: the modules with an object file in the board's folder, less those
// already in the kernel. It is worked out afresh at each call, so it follows every insmod and
// rmmod.
std::vector<std::string> loadable(Board &b)
{
    std::vector<std::string> names;
    for (const std::string &m : b.available_modules())
        if (!b.kernel().loaded(m))
            names.push_back(m);
    return names;
}

std::vector<std::string> loaded(Board &b) { return b.kernel().modules(); }

void cmd_insmod(Call &c)
{
    std::string why;
    // args[0] rests on the min_args of 1 in the command table; nothing here checks it again. The
    // same holds for the other commands that take a required word.
    int rc = c.board.insmod(c.args[0], &why);
    // The board's reason is the better message, but it can be empty; the errno's text then keeps
    // the failure from being shown without a cause.
    if (rc != 0)
        return c.fail(why.empty() ? errno_text(rc) : why);
    c.out("insmod: " + c.args[0] + " loaded");
}

void cmd_rmmod(Call &c)
{
    const std::string &name = c.args[0];
    std::string why;
    int rc = c.board.rmmod(name, &why);
    if (rc != 0) {
        // The keeper's open descriptor is a likely cause of the refusal, yet it is not something
        // the operator loaded, so the message names the command that lets go of it.
        if (name == "tickguard" && rc == -EBUSY && c.board.keeper_running())
            why += " (the watchdog keeper holds /dev/watchdog open: watchdog off first)";
        return c.fail(why.empty() ? errno_text(rc) : why);
    }
    c.out("rmmod: " + name + " unloaded");
}

void cmd_lsmod(Call &c)
{
    sim::Kernel &k = c.board.kernel();
    auto names = k.modules();
    if (names.empty())
        return c.out("no modules loaded");
    char text[200];
    std::snprintf(text, sizeof text, "%-12s %5s  %-12s %s", "Module", "Used", "by", "Exports");
    c.out(text);
    for (const std::string &m : names) {
        auto users = c.board.users(m);
        std::string by;
        if (!users.empty())
            by.append("[").append(join(users, " ")).append("]");
        std::snprintf(text, sizeof text, "%-12s %5d  %-12s %s", m.c_str(), k.use_count(m), by.c_str(),
                      join(k.exports(m), " ").c_str());
        std::string row = text;
        // A module without exports leaves the padding of the "by" column at the end of its row.
        // The row starts with the module's name, so there is always something to stop at.
        row.erase(row.find_last_not_of(' ') + 1);
        c.out(row);
    }
}

void cmd_dmesg(Call &c)
{
    // A copy, because the option is taken off the front and the call's own arguments should stay
    // as typed.
    std::vector<std::string> args = c.args;
    bool previous = !args.empty() && args[0] == "--previous";
    if (previous)
        args.erase(args.begin());
    // The table allows two words so that "--previous 20" gets through; once the option is off, at
    // most one may remain, which is what turns away "dmesg 5 10".
    if (args.size() > 1)
        return c.fail("usage: dmesg [--previous] [<lines>]");
    const auto &log = previous ? c.board.previous_log() : c.board.kernel().log();
    size_t dropped = previous ? c.board.previous_dropped() : c.board.kernel().log_dropped();
    size_t count = log.size();
    if (!args.empty()) {
        const std::string &n = args[0];
        // Digits only, and at most seven of them: std::stoul would otherwise accept a sign or
        // leading blanks, and would throw on a number out of range.
        if (n.empty() || n.size() > 7 ||
            !std::all_of(n.begin(), n.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
            return c.fail("not a count of lines: " + quoted(n));
        // Capped at the log's length, or the loop's start, size less count, would wrap below zero.
        // With 50 lines, "20" starts at index 30 and "99" at index 0.
        count = std::min(count, size_t(std::stoul(n)));
    }
    // Tested after the arguments, so a malformed count is a failure even on the first boot, while
    // a well-formed call there is only told that there is nothing to show.
    if (previous && c.board.boots() < 2)
        return c.out("(no previous boot)");
    // The note belongs at the head of the whole log. When only the last lines were asked for, the
    // missing older ones are no surprise and it is left out.
    if (dropped && count == log.size())
        c.out("(" + std::to_string(dropped) + " older lines dropped: the log holds " +
              std::to_string(c.board.kernel().log_limit()) + " bytes)");
    for (size_t i = log.size() - count; i < log.size(); ++i)
        c.out(log[i].substr(0, log[i].size() - 1));
    if (log.empty())
        c.out("(the kernel log is empty)");
}

void cmd_button(Call &c)
{
    Board &b = c.board;
    if (!b.button_pressed())
        return c.out("reset button: released");
    // Only a hold has a release due; a button pressed by hand stays down until it is let go, and
    // so has no time to show.
    if (auto due = b.button_release_due())
        return c.out("reset button: pressed, let go in " + seconds(*due - b.uptime()));
    c.out("reset button: pressed");
}

void cmd_button_press(Call &c)
{
    c.board.press_button();
    c.out("reset button: pressed");
}

void cmd_button_release(Call &c)
{
    c.board.release_button();
    c.out("reset button: released");
}

void cmd_button_hold(Call &c)
{
    std::string why;
    auto ticks = parse_time(c.args[0], MAX_TIME, &why);
    // A time that does not parse returns before the board is touched, so a mistyped hold does not
    // press the button.
    if (!ticks)
        return c.fail(why);
    c.board.hold_button(*ticks);
    c.out("reset button: pressed, let go in " + seconds(*ticks));
}

void cmd_gpio(Call &c)
{
    sim::Gpio &g = c.board.kernel().gpio();
    char text[160];
    std::snprintf(text, sizeof text, "GPIO_CTL   %08x   GPIO_CLAIM %08x", g.peek(sim::GPIO_CTL),
                  g.peek(sim::GPIO_CLAIM));
    c.out(text);
    std::snprintf(text, sizeof text, "GPIO_DIR   %08x   GPIO_DATA  %08x", g.peek(sim::GPIO_DIR),
                  g.peek(sim::GPIO_DATA));
    c.out(text);
    auto led = [&](uint32_t line) {
        // The direction is asked first: an LED line that is not an output is reported as not set
        // up, whatever the GPIO block would say of its light.
        if (!g.is_output(line))
            return "off (line not set up)";
        return g.led_lit(line) ? "lit" : "dark";
    };
    std::snprintf(text, sizeof text, "reset button (16) %s   DMZ LED (17) %s   WLAN LED (18) %s",
                  c.board.button_pressed() ? "pressed" : "released", led(sim::DMZ_LED_LINE),
                  led(sim::WLAN_LED_LINE));
    c.out(text);
}

// A row a line, a column a poll period of the button monitor: '#' when the
// line was on (pressed, lit) for most of the column, so that a blink or a
// press of one poll shows however the columns fall. The columns reach to the
// current tick; a restart is an 'R' in a row of its own.
void cmd_gpio_history(Call &c)
{
    constexpr uint64_t COLUMN = 5, PER_ROW = 60;
    constexpr uint64_t LONGEST = 60 * HZ;
    std::string why;
    auto span = c.args.empty() ? std::optional<uint64_t>(3 * HZ) : parse_time(c.args[0], LONGEST, &why);
    if (!span)
        return c.fail(why);
    const auto &history = c.board.history();
    // Whole columns only, the last one ending with the current tick: with
    // less history than asked for, as many as fit.
    const uint64_t now = c.board.elapsed(), end = now + 1;
    // The time asked for is rounded up to whole columns and the history there is rounded down.
    // With a span of 12 and now at 13, 3 columns are wanted but 14 / 5 = 2 fit, so start is 4 and
    // the columns are 4 to 8 and 9 to 13. Taking the smaller count also keeps start from wrapping
    // below zero.
    const uint64_t columns = std::min((*span + COLUMN - 1) / COLUMN, end / COLUMN);
    const uint64_t start = end - columns * COLUMN;
    // True until the board time reaches tick 4, when the first five ticks, 0 to 4, make a column.
    if (columns == 0)
        return c.out("gpio history: no full column yet, a column every " + seconds(COLUMN));
    struct Row {
        const char *name;
        bool Lines::*on;
        std::string marks;
        unsigned ticks_on;
    } rows[] = {{"reset button (16) ", &Lines::button, {}, 0},
                {"DMZ LED (17)      ", &Lines::dmz, {}, 0},
                {"WLAN LED (18)     ", &Lines::wlan, {}, 0}};
    std::string restarts;
    restarts.reserve(columns);
    for (Row &r : rows)
        r.marks.reserve(columns);
    const auto &times = c.board.restarts();  // in the order they came
    size_t i = 0;                            // the change in force
    size_t next_restart = 0;
    for (uint64_t col = 0; col < columns; ++col) {
        const uint64_t from = start + col * COLUMN, to = from + COLUMN;
        for (Row &r : rows)
            r.ticks_on = 0;
        // Moves on to the last change at or before the column's start, the one whose values hold
        // as it opens. Columns only go forward, so `i` never has to go back and the history is
        // walked once.
        while (i + 1 < history.size() && history[i + 1].tick <= from)
            ++i;
        // Each change in force during the column, for the ticks it holds.
        for (size_t k = i; k < history.size() && (k == i || history[k].tick < to); ++k) {
            // The change in force at the opening counts from the column's edge, not from its own
            // earlier tick, and the last one counts to the far edge. In a column from 10 to 15, a
            // line off since tick 2 and switched on at 12 is held for 15 - 12 = 3 ticks on.
            const uint64_t held_from = k == i ? from : history[k].tick;
            const uint64_t held_to = k + 1 < history.size() ? std::min(history[k + 1].tick, to) : to;
            for (Row &r : rows)
                r.ticks_on += history[k].lines.*r.on ? unsigned(held_to - held_from) : 0;
        }
        // Doubling avoids a fraction: 3 ticks of 5 give 6 > 5 and a '#', 2 ticks give 4 and a '_'.
        // COLUMN is odd, so there is no tie.
        for (Row &r : rows)
            r.marks += 2 * r.ticks_on > COLUMN ? '#' : '_';
        // Needs the restarts in rising order. Those before the column are passed for good, and as
        // the columns are half-open each restart falls in one column only; several in the same
        // column still make a single 'R'.
        while (next_restart < times.size() && times[next_restart] < from)
            ++next_restart;
        restarts += next_restart < times.size() && times[next_restart] < to ? 'R' : '_';
    }
    c.out("board time " + seconds(start) + " to " + seconds(now) + ", a column every " + seconds(COLUMN) +
          "; # pressed or lit, R a restart");
    // Breaks the marks into rows of at most 60 columns: 150 columns come out as 60, 60 and 30,
    // with an empty line between the blocks.
    for (uint64_t at = 0; at < columns; at += PER_ROW) {
        if (at)
            c.out("");
        // A block needs its own starting time only when there are several; a single one is covered
        // by the heading above.
        if (columns > PER_ROW)
            c.out("from " + seconds(start + at * COLUMN) + ":");
        for (const Row &r : rows)
            c.out(r.name + r.marks.substr(at, PER_ROW));
        // The label is padded to the 18 characters of the names above, so that an 'R' stands right
        // under the column it belongs to.
        c.out("restart           " + restarts.substr(at, PER_ROW));
    }
}

void cmd_trace(Call &c)
{
    c.out(c.board.tracing() ? "trace: writing " + printable(c.board.trace_path()) : "trace: off");
}

void cmd_trace_start(Call &c)
{
    std::string why;
    if (!c.board.trace_start(c.args[0], &why))
        return c.fail(why);
    const std::string &path = c.args[0];
    // The reply differs because the outcome does: a diagram is drawn only at the stop, so its file
    // is not complete while the trace runs.
    c.out("trace: the GPIO lines and the restarts go to " + printable(path) +
          (Trace::is_diagram(path) ? " (a timing diagram, drawn at the stop)" : " (a value-change dump)"));
}

void cmd_trace_stop(Call &c)
{
    if (!c.board.tracing())
        return c.fail("no trace is running");
    // Taken as a copy before the stop, because the reply names the file once the trace is over.
    std::string path = printable(c.board.trace_path()), why;
    if (!c.board.trace_stop(&why))
        return c.fail(why);
    c.out("trace: stopped, " + path + " closed");
}

void cmd_wlan_ready(Call &c)
{
    if (!c.board.wlan_ready())
        return c.fail("the wireless driver (wlandrv) is not loaded");
    c.out("wlan: radio ready reported to brdio");
}

void cmd_wlan_blink(Call &c)
{
    if (!c.board.wlan_blink())
        return c.fail("the wireless driver (wlandrv) is not loaded");
    c.out("wlan: one blink asked of brdio");
}

// Turns a negative result of a brdio request into the command's failure. ENOENT gets a message
// that names the cause; any other errno is shown behind `what`, the request's name.
void brdio_failed(Call &c, int rc, const char *what)
{
    // The node exists only while brdio is loaded.
    if (rc == -ENOENT)
        return c.fail("cannot open /dev/brdio: no such node (brdio is not loaded)");
    c.fail(std::string(what) + ": " + errno_text(rc));
}

void cmd_brdio_restart(Call &c)
{
    // Nothing is printed on success, the board's own restart being the answer.
    int rc = c.board.brdio_request(BRDIO_PRIV_REBOOT);
    if (rc < 0)
        brdio_failed(c, rc, "BRDIO_PRIV_REBOOT");
}

void cmd_brdio_restore(Call &c)
{
    int32_t value = -1;
    int rc = c.board.brdio_request(BRDIO_PRIV_GET_RESTORE, &value);
    if (rc < 0)
        return brdio_failed(c, rc, "BRDIO_PRIV_GET_RESTORE");
    c.out("brdio: restore-default request " + std::to_string(value) +
          (value ? " (a long press was released)" : " (none)"));
}

void cmd_watchdog(Call &c)
{
    Board &b = c.board;
    if (!b.keeper_running())
        return c.out("watchdog keeper: off");
    // The dereference rests on a rule of the keeper: send() sets the next due time on every turn,
    // and off() and reset() clear it together with the descriptor, so a running keeper has one.
    c.out("watchdog keeper: on, next request in " + seconds(*b.keeper_due() - b.uptime()));
}

void cmd_watchdog_on(Call &c)
{
    // Keeper::on() also returns 0 when the keeper already runs, so without this test a second "on"
    // would be reported as a new start.
    if (c.board.keeper_running())
        return c.out("watchdog keeper: already on");
    int rc = c.board.keeper_on();
    if (rc < 0)
        return c.fail("cannot open /dev/watchdog: " + errno_text(rc));
    c.out("watchdog keeper: on, a request every " + seconds(KEEPER_PERIOD));
}

void cmd_watchdog_off(Call &c)
{
    // Stopping a keeper that is not running does nothing and gives the same reply, so the command
    // can be repeated.
    c.board.keeper_off();
    c.out("watchdog keeper: off");
}

void cmd_watchdog_ping(Call &c)
{
    int rc = c.board.watchdog_request();
    if (rc < 0)
        return c.fail("cannot open /dev/watchdog: " + errno_text(rc));
    c.out("watchdog: one request sent");
}

void cmd_uptime(Call &c)
{
    Board &b = c.board;
    c.out("up " + seconds(b.uptime()) + " (" + std::to_string(b.uptime()) + " ticks) since boot " +
          std::to_string(b.boots()) + "; jiffies " + std::to_string(b.kernel().jiffies()));
}

void cmd_advance(Call &c)
{
    std::string why;
    auto ticks = parse_time(c.args[0], MAX_ADVANCE, &why);
    if (!ticks)
        return c.fail(why);
    Board &b = c.board;
    // Noted before the clock moves, because the board may restart on the way. The uptime then
    // counts from the new boot and can be shorter than the advance itself, which the last line
    // explains by adding, say, "since boot 2".
    unsigned boots = b.boots();
    uint64_t done = 0;
    // run_clock sets `done` however it ends, and the interrupted reply needs it to say how far the
    // clock got.
    if (run_clock(c, *ticks, done) == ClockEnd::Interrupted) {
        // The flag is set by hand so that the interruption counts as a failure while its text
        // still goes out as ordinary output.
        c.failed = true;
        return c.out("advance: interrupted after " + seconds(done) + " of " + seconds(*ticks) + "; up " +
                     seconds(b.uptime()));
    }
    c.out("clock moved on by " + seconds(*ticks) + "; up " + seconds(b.uptime()) +
          (b.boots() != boots ? " since boot " + std::to_string(b.boots()) : ""));
}

void cmd_exit(Call &c)
{
    // Without a leave hook the command cannot end anything from where it was run, so it only says
    // how to.
    if (!c.hooks.leave)
        return c.out("exit: type exit alone on the line to leave the console");
    c.hooks.leave();
}

}  // namespace

// Moves the clock in steps of at most 10 seconds, so that the hooks get a turn in between; a
// single long advance could be neither interrupted nor followed. `done` holds the ticks really
// run, whatever the outcome. `met` may be empty, and the clock then runs its full length unless
// interrupted.
ClockEnd run_clock(Call &c, uint64_t ticks, uint64_t &done, const std::function<bool()> &met)
{
    constexpr uint64_t STEP = 10 * HZ;
    done = 0;
    while (done < ticks) {
        // Tested before the clock moves, so a condition that already holds costs no ticks, and it
        // wins over an interrupt that comes at the same moment.
        if (met && met())
            return ClockEnd::Met;
        if (c.hooks.interrupted && c.hooks.interrupted())
            return ClockEnd::Interrupted;
        uint64_t step = std::min(STEP, ticks - done);
        // With a condition to watch, the step is cut to the board's next event, so that the clock
        // stops where something may have changed: a next event 3 ticks away makes a step of 3
        // instead of 10 seconds. An event due now would give a step of 0 and a loop that never
        // ends, hence the least of 1, which cannot overshoot as at least one tick is left.
        if (met)
            if (auto next = c.board.next_event_in())
                step = std::min(step, std::max<uint64_t>(*next, 1));
        c.board.advance(step);
        done += step;
        // Not called after the last step, when the caller is about to report the end itself.
        if (c.hooks.progress && done < ticks)
            c.hooks.progress(done, ticks);
    }
    // Asked once more because the last step may have brought the condition about, and because with
    // 0 ticks the loop is never entered.
    return met && met() ? ClockEnd::Met : ClockEnd::Done;
}

// Built once, at the first call, and never changed after, so pointers into it, such as those
// find() returns, last as long as the program. Its order is the order of help and of
// command_paths(). An entry without a run is only a group for its subcommands, and one marked
// script is hidden from the console.
const std::vector<Entry> &command_table()
{
    // Fields must be given in the order Entry declares them, as designated initializers demand;
    // those left out keep their defaults.
    static const std::vector<Entry> entries = {
        {.name = "help", .help = "list every command", .run = cmd_help},
        {.name = "insmod",
         .params = "<module>",
         .help = "load a module",
         .run = cmd_insmod,
         .min_args = 1,
         .max_args = 1,
         .choices = loadable},
        {.name = "rmmod",
         .params = "<module>",
         .help = "unload a module",
         .run = cmd_rmmod,
         .min_args = 1,
         .max_args = 1,
         .choices = loaded},
        {.name = "lsmod", .help = "list the loaded modules", .run = cmd_lsmod},
        {.name = "dmesg",
         .params = "[--previous] [<lines>]",
         .help = "the kernel log since boot (or of the boot before), or its last lines",
         .run = cmd_dmesg,
         .max_args = 2},
        {.name = "button",
         .help = "the reset button: its state",
         .run = cmd_button,
         .sub =
             {
                 {.name = "press", .help = "press the button and keep it down", .run = cmd_button_press},
                 {.name = "release", .help = "let the button go", .run = cmd_button_release},
                 {.name = "hold",
                  .params = "<time>",
                  .help = "press it now, let it go after <time>",
                  .run = cmd_button_hold,
                  .min_args = 1,
                  .max_args = 1},
             }},
        {.name = "gpio",
         .help = "the LEDs, the button and the GPIO registers",
         .run = cmd_gpio,
         .sub =
             {
                 {.name = "history",
                  .params = "[<time>]",
                  .help = "the lines over the last <time> (3 s; at most 60 s)",
                  .run = cmd_gpio_history,
                  .max_args = 1},
             }},
        {.name = "trace",
         .help = "a value-change dump of the GPIO lines: its state",
         .run = cmd_trace,
         .sub =
             {
                 {.name = "start",
                  .params = "<file>",
                  .help = "write the lines and the restarts to <file> (*.svg: a diagram)",
                  .run = cmd_trace_start,
                  .min_args = 1,
                  .max_args = 1},
                 {.name = "stop", .help = "stop writing", .run = cmd_trace_stop},
             }},
        {.name = "wlan",
         .help = "the wireless driver's calls to brdio",
         .sub =
             {
                 {.name = "ready", .help = "the radio is ready (lights the WLAN LED)", .run = cmd_wlan_ready},
                 {.name = "blink", .help = "ask for one blink of the WLAN LED", .run = cmd_wlan_blink},
             }},
        {.name = "brdio",
         .help = "requests to /dev/brdio",
         .sub =
             {
                 {.name = "restart",
                  .help = "BRDIO_PRIV_REBOOT: restart the board now",
                  .run = cmd_brdio_restart},
                 {.name = "restore",
                  .help = "BRDIO_PRIV_GET_RESTORE: the restore-default request",
                  .run = cmd_brdio_restore},
             }},
        {.name = "watchdog",
         .help = "the /dev/watchdog keeper: its state",
         .run = cmd_watchdog,
         .sub =
             {
                 {.name = "on", .help = "start the keeper (a request every 5 s)", .run = cmd_watchdog_on},
                 {.name = "off", .help = "stop the keeper", .run = cmd_watchdog_off},
                 {.name = "ping", .help = "send one request now", .run = cmd_watchdog_ping},
             }},
        {.name = "uptime", .help = "the time since boot", .run = cmd_uptime},
        {.name = "advance",
         .params = "<time>",
         .help = "move the clock forward by <time> at once",
         .run = cmd_advance,
         .min_args = 1,
         .max_args = 1},
        {.name = "exit", .help = "leave the console", .run = cmd_exit},
        {.name = "expect",
         .params = "TEXT",
         .help = "a line shown since the last command (not used up) contains TEXT",
         .run = cmd_expect,
         .max_args = SIZE_MAX,
         .script = true,
         .check = true},
        {.name = "expect-not",
         .params = "TEXT",
         .help = "no such line contains TEXT",
         .run = cmd_expect_not,
         .max_args = SIZE_MAX,
         .script = true,
         .check = true},
        {.name = "wait-for",
         .params = "TEXT [within <time>]",
         .help = "run the clock until a line shown contains TEXT (within 60 s)",
         .run = cmd_wait_for,
         .max_args = SIZE_MAX,
         .script = true,
         .check = true},
        {.name = "fails",
         .params = "COMMAND",
         .help = "run COMMAND, which must fail; the script goes on",
         .run = cmd_fails,
         .max_args = SIZE_MAX,
         .script = true},
    };
    return entries;
}

// One usage text for each thing that can be run: button gives "button", "button press", "button
// release" and "button hold <time>", while wlan, which does not run alone, gives only "wlan ready"
// and "wlan blink". Script-only entries are included when `script` is true.
std::vector<std::string> command_paths(bool script)
{
    std::vector<std::string> paths;
    for (const Entry &e : command_table()) {
        if (e.script && !script)
            continue;
        if (e.run) {
            Entry shown = e;
            shown.sub.clear();
            paths.push_back(usage(e.name, shown));
        }
        for (const Entry &s : e.sub)
            paths.push_back(usage(e.name + " " + s.name, s));
    }
    return paths;
}

}  // namespace board
