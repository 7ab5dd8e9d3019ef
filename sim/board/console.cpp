/*
 * Turns a console line into a command run on the simulated board and prints the outcome on the
 * board's console. There are two ways in: command takes a bare line and returns whether it
 * succeeded, while request takes the bytes of a shell's line editor, where a final TAB or '?' asks
 * for completion or help instead of a run. Both split the line into words and walk them down one
 * static table, whose entries hold the argument limits, the function to run and the choices for a
 * parameter. That function gets a Call, prints through it and marks failure in it; failed_
 * collects this and is cleared by both ways in before they start.
 */
#include "console.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace board {

namespace {

// Takes an unsigned char so that bytes above 127 stay positive, and compares by hand so that the
// locale has no say in what splits words.
bool blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string quoted(std::string_view word) { return "'" + printable(word) + "'"; }

// The separator goes in only once something has been written, so an empty word at the front gets
// none: {"", "a"} gives "a".
std::string join(const std::vector<std::string> &words, const char *between)
{
    std::string out;
    for (const std::string &w : words)
        out += (out.empty() ? "" : between) + w;
    return out;
}

// Takes the kernel's way of returning errors, a negative errno such as -EBUSY, hence the sign
// change.
std::string errno_text(int rc) { return std::strerror(-rc); }

}  // namespace

// Words are runs of non-blank bytes; there is no quoting or escaping, so an argument cannot
// contain a blank. An empty or all-blank line gives no words.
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
        // After trailing blanks the second loop finds nothing and start equals i; without this
        // test an empty word would be added.
        if (i > start)
            words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

// Reads a decimal number with an optional unit and gives whole ticks, rounded up, between 1 and
// max. On failure it returns nothing and, if why is not null, puts the reason there. The
// arithmetic is in integers throughout: the digits are gathered without their point in value, and
// scale holds the power of ten to divide by.
std::optional<uint64_t> parse_time(std::string_view text, uint64_t max, std::string *why)
{
    auto fail = [&](const std::string &reason) -> std::optional<uint64_t> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const std::string syntax = "not a time: " + quoted(text) + " (say 500ms, 10s, 2m, 1h or 250t)";
    // 128 bits are needed: twelve digits times the factor for hours can pass what 64 bits hold,
    // and the check against max comes only after the multiplication.
    unsigned __int128 value = 0, scale = 1;
    size_t i = 0;
    int digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        // Only the first point is taken. A second one ends the number and falls into the unit,
        // which then matches nothing, so "1.2.3" is refused as syntax.
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            break;
        // Leading zeros and decimals count towards the twelve digits too. The limit keeps value
        // and scale at no more than 10^12, so the products below cannot overflow.
        if (++digits > 12)
            return fail(syntax);
        value = value * 10 + unsigned(c - '0');
        if (point)
            scale *= 10;
    }
    // Catches empty text, a lone "." and a unit without a number; "5." and ".5" both pass.
    if (digits == 0)
        return fail(syntax);
    // Thousandths of a tick per unit.
    std::string_view unit = text.substr(i);
    // With thousandths of a tick as the base, even a millisecond is a whole number: HZ
    // thousandths, since a second is 1000 * HZ of them.
    uint64_t per;
    if (unit.empty() || unit == "s")
        per = 1000 * HZ;
    else if (unit == "ms")
        per = HZ;
    else if (unit == "t")
        per = 1000;
    else if (unit == "m")
        per = 60 * 1000 * HZ;
    else if (unit == "h")
        per = 3600 * 1000 * HZ;
    else
        return fail(syntax);
    unsigned __int128 milli = value * per;
    // Division that rounds up, so a short time never becomes no time. At 100 ticks a second "2.5s"
    // is value 25, scale 10, milli 2500000, and (2500000 + 9999) / 10000 gives 250 ticks; "15ms"
    // is milli 1500 and gives 2 ticks, not 1.
    unsigned __int128 ticks = (milli + scale * 1000 - 1) / (scale * 1000);
    // Because of the rounding up, only a number that is itself zero gets here.
    if (ticks == 0)
        return fail("the time must be more than 0");
    // Compared while still 128 bits wide; narrowing first could wrap a huge time into the allowed
    // range.
    if (ticks > max)
        return fail(printable(text) + " is too long: at most " + seconds(max));
    return uint64_t(ticks);
}

// ---------------------------------------------------------------------------
// The command table

struct Call {
    // Board and hooks are references, so a Call must not outlive the console that made it; it
    // lives for one run.
    Board &board;
    const ConsoleHooks &hooks;
    std::string path;
    std::vector<std::string> args;
    bool failed = false;

    void out(const std::string &text) { board.console().line(text); }
    // Prints the reason behind the command's own words, as in "button hold: ...", and marks the
    // run failed. It does not end the command: callers return right after it.
    void fail(const std::string &text)
    {
        failed = true;
        out(path + ": " + text);
    }
};

// One row of the table, and the source of its usage, help and completion as well. An entry with
// subcommands takes no parameters of its own, because walk reads the word after it as a
// subcommand.
struct KernelConsole::Entry {
    std::string name{};
    std::string params{};  // shown after the name: "<module>", "[<lines>]"
    std::string help{};
    void (*run)(Call &) = nullptr;  // null: a subcommand must follow
    // Inclusive limits, checked by run before the function is called, so a function with min_args
    // 1 may use args[0] without looking.
    size_t min_args = 0, max_args = 0;
    std::vector<std::string> (*choices)(Board &) = nullptr;  // for the first parameter
    std::vector<Entry> sub{};
};

using Entry = KernelConsole::Entry;

namespace {

// Declared ahead because cmd_help lists the table while the table itself points at cmd_help.
const std::vector<Entry> &table();

const char *const time_help =
    "<time>: 500ms, 10s, 2.5s, 3m, 1h or 250t (ticks of 10 ms); a bare number is seconds";

// Subcommand names take the place of params. They are bracketed when the entry can also run alone:
// "watchdog [on|off|ping]", but "wlan ready|blink", where a choice must follow.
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

std::string listing(const std::string &path, const Entry &e)
{
    // Text beyond 159 characters is cut, not overrun. A usage longer than 28 characters pushes its
    // help to the right rather than being shortened.
    char text[160];
    std::snprintf(text, sizeof text, "  %-28s %s", usage(path, e).c_str(), e.help.c_str());
    return text;
}

// Exact names only, no abbreviations; the first match wins, so names must be unique within a
// level. The pointer returned points into level.
const Entry *find(const std::vector<Entry> &level, std::string_view name)
{
    for (const Entry &e : level)
        if (e.name == name)
            return &e;
    return nullptr;
}

// ---- the commands ----

void cmd_help(Call &c)
{
    c.out("Commands (TAB completes a word, '?' after a word helps with it):");
    for (const Entry &e : table()) {
        // A pure group such as wlan gets no row of its own, only those of its subcommands.
        if (e.sub.empty() || e.run) {
            // The copy loses its subcommands so that usage prints the plain name; they follow as
            // rows of their own.
            Entry shown = e;
            shown.sub.clear();
            c.out(listing(e.name, shown));
        }
        for (const Entry &s : e.sub)
            c.out(listing(e.name + " " + s.name, s));
    }
    c.out(time_help);
}

// Completion choices for insmod: the available modules less those already in the kernel.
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
    int rc = c.board.insmod(c.args[0], &why);
    // The board's own explanation is preferred; the errno text stands in when it gave none.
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
        // A busy tickguard has a cause the user can remove from this console, so the message names
        // the command for it. The hint is given only while the keeper really runs.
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
        // The padded columns leave blanks at the end when a module exports nothing; they are cut
        // so that the output has no trailing spaces.
        row.erase(row.find_last_not_of(' ') + 1);
        c.out(row);
    }
}

void cmd_dmesg(Call &c)
{
    std::vector<std::string> args = c.args;
    // The option counts only as the first word; "dmesg 5 --previous" is left with two arguments
    // and ends in the usage message.
    bool previous = !args.empty() && args[0] == "--previous";
    if (previous)
        args.erase(args.begin());
    // The table allows two words for the sake of --previous, so two words without it must be
    // refused here.
    if (args.size() > 1)
        return c.fail("usage: dmesg [--previous] [<lines>]");
    const auto &log = previous ? c.board.previous_log() : c.board.kernel().log();
    size_t dropped = previous ? c.board.previous_dropped() : c.board.kernel().log_dropped();
    size_t count = log.size();
    if (!args.empty()) {
        const std::string &n = args[0];
        // Digits only and at most seven of them, so stoul below can neither throw nor overflow.
        if (n.empty() || n.size() > 7 ||
            !std::all_of(n.begin(), n.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
            return c.fail("not a count of lines: " + quoted(n));
        // Asking for more lines than there are gives the whole log, which keeps the start index in
        // the loop below from wrapping under zero.
        count = std::min(count, size_t(std::stoul(n)));
    }
    if (previous && c.board.boots() < 2)
        return c.out("(no previous boot)");
    // The note belongs before the oldest line kept, so it is left out when only the last few lines
    // are shown.
    if (dropped && count == log.size())
        c.out("(" + std::to_string(dropped) + " older lines dropped: the log holds " +
              std::to_string(c.board.kernel().log_limit()) + " bytes)");
    // Starts count lines before the end. The last character of a stored line, its line end, is
    // left off since out writes a line of its own.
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
    // The due time is on the uptime clock, so the difference is what is left. Without one the
    // button stays down until it is released.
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
    // Asks first whether the line is an output, as lit or dark means something only once a driver
    // has set it up.
    auto led = [&](uint32_t line) {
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
    // In ticks and columns: at 10 ms a tick a column is 50 ms and a full row 3 s, which is also
    // the default span.
    constexpr uint64_t COLUMN = 5, PER_ROW = 60;
    constexpr uint64_t LONGEST = 60 * HZ;
    std::string why;
    auto span = c.args.empty() ? std::optional<uint64_t>(3 * HZ) : parse_time(c.args[0], LONGEST, &why);
    if (!span)
        return c.fail(why);
    const auto &history = c.board.history();
    // end is one past the current tick, so that the half-open ranges below include the present.
    const uint64_t now = c.board.elapsed(), end = now + 1;
    // Rounded up to whole columns: 300 ticks make 60 columns, 301 make 61.
    uint64_t columns = (*span + COLUMN - 1) / COLUMN;
    // A board younger than the span starts at 0; the test also keeps the unsigned subtraction from
    // wrapping.
    uint64_t start = end > columns * COLUMN ? end - columns * COLUMN : 0;
    // Counted again because start may have been cut to 0. With now at 11, end is 12 and three
    // columns remain; the last covers ticks 10 to 14, and those still to come count with the
    // present state.
    columns = (end - start + COLUMN - 1) / COLUMN;
    struct Row {
        const char *name;
        bool Lines::*on;
        std::string marks;
        unsigned ticks_on;
    } rows[] = {{"reset button (16) ", &Lines::button, {}, 0},
                {"DMZ LED (17)      ", &Lines::dmz, {}, 0},
                {"WLAN LED (18)     ", &Lines::wlan, {}, 0}};
    std::string restarts;
    // Only moves forward, since t rises through all the columns, so the history is read once. This
    // relies on the changes being in tick order and on at least one being there.
    size_t i = 0;  // the change in force
    for (uint64_t col = 0; col < columns; ++col) {
        const uint64_t from = start + col * COLUMN, to = from + COLUMN;
        for (Row &r : rows)
            r.ticks_on = 0;
        for (uint64_t t = from; t < to; ++t) {
            // Steps past every change up to and including tick t; when several share a tick, the
            // last one holds.
            while (i + 1 < history.size() && history[i + 1].tick <= t)
                ++i;
            for (Row &r : rows)
                r.ticks_on += history[i].lines.*r.on;
        }
        // More than half of five ticks, so three on give '#' and two give '_'.
        for (Row &r : rows)
            r.marks += 2 * r.ticks_on > COLUMN ? '#' : '_';
        const auto &times = c.board.restarts();
        restarts += std::any_of(times.begin(), times.end(), [&](uint64_t t) { return t >= from && t < to; })
                        ? 'R'
                        : '_';
    }
    c.out("board time " + seconds(start) + " to " + seconds(now) + ", a column every " + seconds(COLUMN) +
          "; # pressed or lit, R a restart");
    // Cuts the long strings into blocks of 60 columns; substr shortens the last block by itself.
    // Headings with the start time appear only when there is more than one block.
    for (uint64_t at = 0; at < columns; at += PER_ROW) {
        if (at)
            c.out("");
        if (columns > PER_ROW)
            c.out("from " + seconds(start + at * COLUMN) + ":");
        for (const Row &r : rows)
            c.out(r.name + r.marks.substr(at, PER_ROW));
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
    c.out("trace: the GPIO lines and the restarts go to " + printable(c.args[0]) + " (a value-change dump)");
}

void cmd_trace_stop(Call &c)
{
    if (!c.board.tracing())
        return c.fail("no trace is running");
    // Taken before the stop, so the closing message does not depend on what trace_path gives once
    // the trace has ended.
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

// Shared by the brdio commands: turns a negative result into a message, with a missing node
// explained in terms of the module.
void brdio_failed(Call &c, int rc, const char *what)
{
    // The node exists only while brdio is loaded.
    if (rc == -ENOENT)
        return c.fail("cannot open /dev/brdio: no such node (brdio is not loaded)");
    c.fail(std::string(what) + ": " + errno_text(rc));
}

void cmd_brdio_restart(Call &c)
{
    // Success prints nothing; only a negative result is reported.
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
    // keeper_due is dereferenced without a test, which is why the check for a running keeper must
    // stay in front of it.
    c.out("watchdog keeper: on, next request in " + seconds(*b.keeper_due() - b.uptime()));
}

void cmd_watchdog_on(Call &c)
{
    // Starting twice is answered but is no failure, so command still returns true for it.
    if (c.board.keeper_running())
        return c.out("watchdog keeper: already on");
    int rc = c.board.keeper_on();
    if (rc < 0)
        return c.fail("cannot open /dev/watchdog: " + errno_text(rc));
    c.out("watchdog keeper: on, a request every " + seconds(KEEPER_PERIOD));
}

void cmd_watchdog_off(Call &c)
{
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
    // Kept to tell at the end whether the board restarted on the way; if so, the uptime is shown
    // with the boot it counts from.
    unsigned boots = b.boots();
    // In steps, so that a long move shows how far it got and can be stopped.
    constexpr uint64_t STEP = 60 * HZ;
    uint64_t done = 0;
    while (done < *ticks) {
        // Asked before each step, so a stop takes effect within one step and the time already
        // moved stays moved. Both hooks are optional.
        if (c.hooks.interrupted && c.hooks.interrupted()) {
            // Set by hand because the text already begins with the command's name; fail would put
            // it there twice.
            c.failed = true;
            return c.out("advance: interrupted after " + seconds(done) + " of " + seconds(*ticks) + "; up " +
                         seconds(b.uptime()));
        }
        // The last step takes what is left: 150 s goes as 60, 60 and 30.
        uint64_t step = std::min(STEP, *ticks - done);
        b.advance(step);
        done += step;
        // Not called after the last step, where the closing line says it all.
        if (c.hooks.progress && done < *ticks)
            c.hooks.progress(done, *ticks);
    }
    c.out("clock moved on by " + seconds(*ticks) + "; up " + seconds(b.uptime()) +
          (b.boots() != boots ? " since boot " + std::to_string(b.boots()) : ""));
}

void cmd_exit(Call &c)
{
    // Without a leave hook the console cannot end the session itself, so it only tells the user
    // how; this does not count as a failure.
    if (!c.hooks.leave)
        return c.out("exit: type exit alone on the line to leave the console");
    c.hooks.leave();
}

// Built once on first use and never changed, which is what lets Walk keep plain pointers into it.
// The order of the rows is the order shown by help and by completion.
const std::vector<Entry> &table()
{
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
                  .help = "write the lines and the restarts to <file>",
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
    };
    return entries;
}

// How far the words of a line reach into the table.
struct Walk {
    const std::vector<Entry> *level = nullptr;  // what the next word may be; empty: a parameter
    const Entry *entry = nullptr;               // the deepest entry matched
    std::string path;                           // its words
    size_t args = 0;                            // words after it
    std::string unknown;                        // the first word that fits nothing
    bool bad = false;
};

// Follows words down the table until an entry without subcommands is reached; the remaining words
// are its arguments. "button hold 2s" ends with path "button hold", args 1 and an empty level. No
// words at all leave entry null and level at the top.
Walk walk(const std::vector<std::string> &words)
{
    Walk w;
    w.level = &table();
    for (const std::string &word : words) {
        if (!w.level->empty()) {
            const Entry *e = find(*w.level, word);
            if (!e) {
                // Entry and path stay at the last word that fitted, so unknown_word can list what
                // would have been possible there: "button 5" names press, release and hold.
                w.bad = true;
                w.unknown = word;
                return w;
            }
            w.entry = e;
            w.path += (w.path.empty() ? "" : " ") + word;
            w.level = &e->sub;
        } else {
            // Only counted: once the level is empty it stays so, hence the arguments are the last
            // args words of the line.
            ++w.args;
        }
    }
    return w;
}

std::vector<std::string> names_of(const std::vector<Entry> &level)
{
    std::vector<std::string> names;
    for (const Entry &e : level)
        names.push_back(e.name);
    return names;
}

std::string unknown_word(const Walk &w)
{
    if (!w.entry)
        return "unknown command " + quoted(w.unknown) + ": ? lists the commands";
    return w.path + ": unknown " + quoted(w.unknown) + ": one of " + join(names_of(w.entry->sub), ", ");
}

}  // namespace

// Gives the usage of whatever can be run, in table order; groups that need a subcommand appear
// only through their subcommands.
std::vector<std::string> command_paths()
{
    std::vector<std::string> paths;
    for (const Entry &e : table()) {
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

// ---------------------------------------------------------------------------

std::string KernelConsole::reply(std::string_view text, bool with_text) const
{
    std::string r(PROMPT);
    if (with_text) {
        r += '\t';
        // The limit covers the whole reply, with prompt and TAB already in r; a longer text loses
        // its end.
        r += text.substr(0, MAX_REPLY - r.size());
    }
    return r;
}

void KernelConsole::error(const std::string &text)
{
    failed_ = true;
    board_.console().line(text);
}

bool KernelConsole::command(std::string_view line)
{
    board_.catch_up();
    failed_ = false;
    if (line.size() > MAX_REQUEST)
        error("request of " + std::to_string(line.size()) + " bytes ignored: too long");
    else
        run(line);
    return !failed_;
}

void KernelConsole::run(std::string_view line)
{
    std::vector<std::string> words = split_words(line);
    // A blank line is no error: nothing runs and failed_ stays clear.
    if (words.empty())
        return;
    Walk w = walk(words);
    if (w.bad)
        return error(unknown_word(w));
    // Not null here: there is at least one word, and had the first not matched, the walk would be
    // bad.
    const Entry &e = *w.entry;
    if (!e.run)
        return error(w.path + ": say which: " + join(names_of(e.sub), ", "));
    if (w.args < e.min_args || w.args > e.max_args)
        return error("usage: " + usage(w.path, e));
    // Copies the trailing words that walk counted as arguments; the path words before them are
    // left out.
    Call call{board_, hooks_, w.path, std::vector<std::string>(words.end() - long(w.args), words.end())};
    e.run(call);
    failed_ = failed_ || call.failed;
    // A trace that the file no longer takes fails the command that met it.
    if (std::string why; !board_.trace_flush(&why))
        error("trace: " + why);
}

std::string KernelConsole::complete(std::string_view line)
{
    std::vector<std::string> words = split_words(line);
    // Tells whether the cursor stands after a blank, where a new word begins, or at the end of a
    // word still being typed. The empty test must come first, as back on an empty view is
    // undefined.
    bool fresh = line.empty() || blank((unsigned char)line.back());
    // A line that is not fresh ends in a non-blank byte, so there is a last word to take. It is
    // kept out of the walk because it may be incomplete.
    std::string partial = fresh ? "" : words.back();
    if (!fresh)
        words.pop_back();
    std::string text(line);

    Walk w = walk(words);
    std::vector<std::string> candidates;
    // Offers names while a subcommand can follow, else the choices of the first parameter. Past
    // that parameter, or after an unknown word, nothing is offered and the bell rings.
    if (!w.bad && !w.level->empty())
        candidates = names_of(*w.level);
    else if (!w.bad && w.entry && w.entry->choices && w.args == 0)
        candidates = w.entry->choices(board_);

    std::vector<std::string> fit;
    for (const std::string &c : candidates)
        if (c.compare(0, partial.size(), partial) == 0)
            fit.push_back(c);
    if (fit.empty()) {
        board_.console().bell();
        return text;
    }
    // Cut from the line as typed, so the user's own spacing survives.
    std::string head = text.substr(0, text.size() - partial.size());
    // The blank ends the word, so the next TAB starts on the following one.
    if (fit.size() == 1)
        return head + fit[0] + " ";
    // Shrinks to the longest start shared by all that fit. "brdio r" fits restart and restore and
    // becomes "brdio rest"; a second TAB adds nothing and lists the two.
    std::string common = fit[0];
    for (const std::string &c : fit) {
        size_t n = 0;
        while (n < common.size() && n < c.size() && common[n] == c[n])
            ++n;
        common.resize(n);
    }
    if (common.size() > partial.size())
        return head + common;
    board_.console().line(join(fit, "  "));
    return text;
}

void KernelConsole::help(std::string_view line)
{
    std::vector<std::string> words = split_words(line);
    bool fresh = line.empty() || blank((unsigned char)line.back());
    std::string partial = fresh ? "" : words.back();
    if (!fresh)
        words.pop_back();

    Walk w = walk(words);
    if (w.bad)
        return error(unknown_word(w));
    Console &con = board_.console();
    if (!w.level->empty()) {
        std::string prefix = w.path.empty() ? "" : w.path + " ";
        bool any = false;
        for (const Entry &e : *w.level) {
            if (e.name.compare(0, partial.size(), partial) != 0)
                continue;
            // Before the first row, the group's own help is shown, but only when '?' came after a
            // blank; with part of a word typed, just the matching rows appear.
            if (!any && w.entry && partial.empty()) {
                Entry shown = *w.entry;
                shown.sub.clear();
                con.line(listing(w.path, shown));
            }
            any = true;
            con.line(listing(prefix + e.name, e));
        }
        // Only a partial word can lead here, since an empty one matches every row of the level.
        if (!any)
            error(w.entry ? w.path + ": nothing starts with " + quoted(partial)
                          : "no command starts with " + quoted(partial) + ": ? lists the commands");
        return;
    }
    // An empty level means an entry was matched, because the table's top level is not empty.
    const Entry &e = *w.entry;
    con.line(listing(w.path, e));
    if (e.choices && w.args == 0) {
        auto choices = e.choices(board_);
        con.line("  " + e.params + ": " + (choices.empty() ? "(none now)" : join(choices, " ")));
    }
    // Goes by the exact text of params, so a new command that takes a time must spell it in one of
    // these two ways to get this line.
    if (e.params == "<time>" || e.params == "[<time>]")
        con.line("  " + std::string(time_help));
}

std::string KernelConsole::request(std::string_view bytes)
{
    Console &con = board_.console();
    board_.catch_up();
    failed_ = false;
    // The opening request of the shell's interactive mode.
    if (bytes == std::string_view("\n\0", 2)) {
        // The request was compared with an explicit length of 2, as a plain C string would end
        // before its zero byte. Nothing is run for it; the greeting and the prompt are the whole
        // answer.
        con.line("board console: ? lists the commands, TAB completes, exit leaves");
        con.cursor_moved(false);
        return reply();
    }
    // From the line editor when it ends in a newline; the shell then shows a
    // prompt after the reply.
    bool editor = !bytes.empty() && bytes.back() == '\n';
    std::string_view line = editor ? bytes.substr(0, bytes.size() - 1) : bytes;
    // The byte before the newline tells what was pressed: "but" with a TAB and a newline asks for
    // completion, "uptime" and a newline is a plain run. Requests without the newline have no key,
    // so their '?' is an ordinary character.
    char key = editor && !line.empty() ? line.back() : 0;
    std::string r;
    if (bytes.size() > MAX_REQUEST) {
        // The cursor must be reported before anything is printed, since the argument tells the
        // console whether it is at the start of a line. Only the editor's TAB leaves it inside
        // one.
        con.cursor_moved(key != '\t' || !editor);
        error("request of " + std::to_string(bytes.size()) + " bytes ignored: too long");
        // The two editing keys expect a line to go on with; an empty one is given, as the text was
        // ignored.
        r = key == '\t' || key == '?' ? reply("", true) : reply();
    } else if (key == '\t') {
        // The shell shows nothing of the TAB: the cursor is still in the line.
        con.cursor_moved(false);
        r = reply(complete(line.substr(0, line.size() - 1)), true);
    } else if (key == '?') {
        con.cursor_moved(true);  // the shell wrote a newline for the '?'
        help(line.substr(0, line.size() - 1));
        // Hands the line back without the '?', so the user can go on typing where help was asked.
        r = reply(line.substr(0, line.size() - 1), true);
    } else {
        if (editor)
            con.cursor_moved(true);  // Enter's newline
        run(line);
    }
    // Only a run has set no reply by now; it gets the bare prompt.
    if (r.empty())
        r = reply();
    // The prompt the shell is about to show leaves the cursor inside a line, so this must come
    // after all the output of the request.
    if (editor)
        con.cursor_moved(false);
    return r;
}

}  // namespace board
