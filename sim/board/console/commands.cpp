// The kernel console's commands: each command's row of the command table
// beside the code that runs it.
#include "commands.hpp"
#include "trace/trace.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace board {

namespace {

std::string errno_text(int rc) { return std::strerror(-rc); }

void brdio_failed(Call &c, int rc, const char *what)
{
    // The node exists only while brdio is loaded.
    if (rc == -ENOENT)
        return c.fail("cannot open /dev/brdio: no such node (brdio is not loaded)");
    c.fail(std::string(what) + ": " + errno_text(rc));
}

// A line's state as gpio shows it: the button's, or an LED's.
const char *state_of(const LineInfo &l, Board &b)
{
    const sim::Gpio &g = b.kernel().gpio();
    if (l.mask == sim::RESET_BUTTON_LINE)
        return b.button().pressed() ? "pressed" : "released";
    if (!g.is_output(l.mask))
        return "off (line not set up)";
    return g.led_lit(l.mask) ? "lit" : "dark";
}

// A row's name in gpio history, with room for the longest line's.
std::string padded(std::string name)
{
    size_t width = 0;
    for (const LineInfo &l : BOARD_LINES)
        width = std::max(width, l.label().size() + 1);
    name.resize(std::max(name.size(), width), ' ');
    return name;
}

void cmd_help(Call &c)
{
    const bool script = c.hooks.transcript != nullptr;
    c.out(script ? "Commands, and the lines of a script:"
                 : "Commands (TAB completes a word, '?' after a word helps with it):");
    for (const Command &command : commands(script))
        c.out(listing(command.path, *command.entry, false));
    c.out(std::string(TIME_HELP));
}

Entry help_row() { return {.name = "help", .help = "list every command", .run = cmd_help}; }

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
    const std::string &name = c[0].word;
    int rc = c.board.insmod(name, &why);
    if (rc != 0)
        return c.fail(why.empty() ? errno_text(rc) : why);
    c.out("insmod: " + name + " loaded");
}

Entry insmod_row()
{
    return {.name = "insmod",
            .params = {{.kind = Kind::Module, .name = "<module>", .choices = loadable}},
            .help = "load a module",
            .run = cmd_insmod};
}

void cmd_rmmod(Call &c)
{
    const std::string &name = c[0].word;
    std::string why;
    int rc = c.board.rmmod(name, &why);
    if (rc != 0) {
        if (name == "tickguard" && rc == -EBUSY && c.board.keeper().running())
            why += " (the watchdog keeper holds /dev/watchdog open: watchdog off first)";
        return c.fail(why.empty() ? errno_text(rc) : why);
    }
    c.out("rmmod: " + name + " unloaded");
}

Entry rmmod_row()
{
    return {.name = "rmmod",
            .params = {{.kind = Kind::Module, .name = "<module>", .choices = loaded}},
            .help = "unload a module",
            .run = cmd_rmmod};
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
        row.erase(row.find_last_not_of(' ') + 1);
        c.out(row);
    }
}

Entry lsmod_row() { return {.name = "lsmod", .help = "list the loaded modules", .run = cmd_lsmod}; }

void cmd_dmesg(Call &c)
{
    const bool previous = c[0].given;
    const auto &log = previous ? c.board.previous_log() : c.board.kernel().log();
    size_t dropped = previous ? c.board.previous_dropped() : c.board.kernel().log_dropped();
    size_t count = c[1].given ? std::min(log.size(), size_t(c[1].number)) : log.size();
    if (previous && c.board.boots() < 2)
        return c.out("(no previous boot)");
    if (dropped && count == log.size())
        c.out("(" + std::to_string(dropped) + " older lines dropped: the log holds " +
              std::to_string(c.board.kernel().log_limit()) + " bytes)");
    for (size_t i = log.size() - count; i < log.size(); ++i)
        c.out(log[i].substr(0, log[i].size() - 1));
    if (log.empty())
        c.out("(the kernel log is empty)");
}

Entry dmesg_row()
{
    return {.name = "dmesg",
            .params = {{.kind = Kind::Flag, .name = "--previous", .optional = true},
                       {.kind = Kind::Count, .name = "<lines>", .optional = true}},
            .help = "the kernel log since boot (or of the boot before), or its last lines",
            .run = cmd_dmesg};
}

void cmd_button(Call &c)
{
    Board &b = c.board;
    if (!b.button().pressed())
        return c.out("reset button: released");
    if (auto due = b.button().release_due())
        return c.out("reset button: pressed, let go in " + seconds(*due - b.uptime()));
    c.out("reset button: pressed");
}

void cmd_button_press(Call &c)
{
    c.board.button().press();
    c.out("reset button: pressed");
}

void cmd_button_release(Call &c)
{
    c.board.button().release();
    c.out("reset button: released");
}

void cmd_button_hold(Call &c)
{
    c.board.button().hold(c[0].number);
    c.out("reset button: pressed, let go in " + seconds(c[0].number));
}

Entry button_row()
{
    return {.name = "button",
            .help = "the reset button: its state",
            .run = cmd_button,
            .sub = {
                {.name = "press", .help = "press the button and keep it down", .run = cmd_button_press},
                {.name = "release", .help = "let the button go", .run = cmd_button_release},
                {.name = "hold",
                 .params = {{.kind = Kind::Time, .name = "<time>", .most = MAX_TIME}},
                 .help = "press it now, let it go after <time>",
                 .run = cmd_button_hold},
            }};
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
    std::string states;
    for (const LineInfo &l : BOARD_LINES)
        states += (states.empty() ? "" : "   ") + l.label() + " " + state_of(l, c.board);
    c.out(states);
}

// A row a line, a column a poll period of the button monitor: '#' when the
// line was on (pressed, lit) for most of the column, so that a blink or a
// press of one poll shows however the columns fall. The columns reach to the
// current tick; a restart is an 'R' in a row of its own.
void cmd_gpio_history(Call &c)
{
    constexpr uint64_t COLUMN = BRDIO_POLL_TICKS, PER_ROW = 60;
    const uint64_t span = c[0].given ? c[0].number : HISTORY_SHOWN;
    const auto &history = c.board.history();
    // Whole columns only, the last one ending with the current tick: with
    // less history than asked for, as many as fit.
    const uint64_t now = c.board.elapsed(), end = now + 1;
    const uint64_t columns = std::min((span + COLUMN - 1) / COLUMN, end / COLUMN);
    const uint64_t start = end - columns * COLUMN;
    if (columns == 0)
        return c.out("gpio history: no full column yet, a column every " + seconds(COLUMN));
    struct Row {
        std::string name;
        bool Lines::*on;
        std::string marks;
        unsigned ticks_on;
    } rows[std::size(BOARD_LINES)];
    for (size_t r = 0; r < std::size(BOARD_LINES); ++r)
        rows[r] = {padded(BOARD_LINES[r].label()), BOARD_LINES[r].on, {}, 0};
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
        while (i + 1 < history.size() && history[i + 1].tick <= from)
            ++i;
        // Each change in force during the column, for the ticks it holds.
        for (size_t k = i; k < history.size() && (k == i || history[k].tick < to); ++k) {
            const uint64_t held_from = k == i ? from : history[k].tick;
            const uint64_t held_to = k + 1 < history.size() ? std::min(history[k + 1].tick, to) : to;
            for (Row &r : rows)
                r.ticks_on += history[k].lines.*r.on ? unsigned(held_to - held_from) : 0;
        }
        for (Row &r : rows)
            r.marks += 2 * r.ticks_on > COLUMN ? '#' : '_';
        while (next_restart < times.size() && times[next_restart] < from)
            ++next_restart;
        restarts += next_restart < times.size() && times[next_restart] < to ? 'R' : '_';
    }
    c.out("board time " + seconds(start) + " to " + seconds(now) + ", a column every " + seconds(COLUMN) +
          "; # pressed or lit, R a restart");
    for (uint64_t at = 0; at < columns; at += PER_ROW) {
        if (at)
            c.out("");
        if (columns > PER_ROW)
            c.out("from " + seconds(start + at * COLUMN) + ":");
        for (const Row &r : rows)
            c.out(r.name + r.marks.substr(at, PER_ROW));
        c.out(padded(RESTART_ROW) + restarts.substr(at, PER_ROW));
    }
}

Entry gpio_row()
{
    return {
        .name = "gpio",
        .help = "the LEDs, the button and the GPIO registers",
        .run = cmd_gpio,
        .sub = {
            {.name = "history",
             .params = {{.kind = Kind::Time, .name = "<time>", .optional = true, .most = HISTORY_LONGEST}},
             .help = "the lines over the last <time> (" + std::to_string(HISTORY_SHOWN / HZ) +
                     " s; at most " + std::to_string(HISTORY_LONGEST / HZ) + " s)",
             .run = cmd_gpio_history},
        }};
}

void cmd_trace(Call &c)
{
    c.out(c.board.tracing() ? "trace: writing " + printable(c.board.trace_path()) : "trace: off");
}

void cmd_trace_start(Call &c)
{
    const std::string &path = c[0].word;
    std::string why;
    if (!c.board.trace_start(path, &why))
        return c.fail(why);
    c.out("trace: the GPIO lines and the restarts go to " + printable(path) +
          (Trace::is_diagram(path) ? " (a timing diagram, drawn at the stop)" : " (a value-change dump)"));
}

void cmd_trace_stop(Call &c)
{
    if (!c.board.tracing())
        return c.fail("no trace is running");
    std::string path = printable(c.board.trace_path()), why;
    if (!c.board.trace_stop(&why))
        return c.fail(why);
    c.out("trace: stopped, " + path + " closed");
}

Entry trace_row()
{
    return {.name = "trace",
            .help = "a value-change dump of the GPIO lines: its state",
            .run = cmd_trace,
            .sub = {
                {.name = "start",
                 .params = {{.kind = Kind::File, .name = "<file>"}},
                 .help = "write the lines and the restarts to <file> (*.svg: a diagram)",
                 .run = cmd_trace_start},
                {.name = "stop", .help = "stop writing", .run = cmd_trace_stop},
            }};
}

void cmd_wlan_ready(Call &c)
{
    if (!c.board.wlan().ready())
        return c.fail("the wireless driver (wlandrv) is not loaded");
    c.out("wlan: radio ready reported to brdio");
}

void cmd_wlan_blink(Call &c)
{
    if (!c.board.wlan().blink())
        return c.fail("the wireless driver (wlandrv) is not loaded");
    c.out("wlan: one blink asked of brdio");
}

Entry wlan_row()
{
    return {.name = "wlan",
            .help = "the wireless driver's calls to brdio",
            .sub = {
                {.name = "ready", .help = "the radio is ready (lights the WLAN LED)", .run = cmd_wlan_ready},
                {.name = "blink", .help = "ask for one blink of the WLAN LED", .run = cmd_wlan_blink},
            }};
}

void cmd_brdio_restart(Call &c)
{
    int rc = c.board.brdio().request(BRDIO_PRIV_REBOOT);
    if (rc < 0)
        brdio_failed(c, rc, "BRDIO_PRIV_REBOOT");
}

void cmd_brdio_restore(Call &c)
{
    int32_t value = -1;
    int rc = c.board.brdio().request(BRDIO_PRIV_GET_RESTORE, &value);
    if (rc < 0)
        return brdio_failed(c, rc, "BRDIO_PRIV_GET_RESTORE");
    c.out("brdio: restore-default request " + std::to_string(value) +
          (value ? " (a long press was released)" : " (none)"));
}

Entry brdio_row()
{
    return {
        .name = "brdio",
        .help = "requests to /dev/brdio",
        .sub = {
            {.name = "restart", .help = "BRDIO_PRIV_REBOOT: restart the board now", .run = cmd_brdio_restart},
            {.name = "restore",
             .help = "BRDIO_PRIV_GET_RESTORE: the restore-default request",
             .run = cmd_brdio_restore},
        }};
}

void cmd_watchdog(Call &c)
{
    Board &b = c.board;
    if (!b.keeper().running())
        return c.out("watchdog keeper: off");
    c.out("watchdog keeper: on, next request in " + seconds(*b.keeper().due() - b.uptime()));
}

void cmd_watchdog_on(Call &c)
{
    if (c.board.keeper().running())
        return c.out("watchdog keeper: already on");
    int rc = c.board.keeper().on();
    if (rc < 0)
        return c.fail("cannot open /dev/watchdog: " + errno_text(rc));
    c.out("watchdog keeper: on, a request every " + seconds(KEEPER_PERIOD));
}

void cmd_watchdog_off(Call &c)
{
    c.board.keeper().off();
    c.out("watchdog keeper: off");
}

void cmd_watchdog_ping(Call &c)
{
    int rc = c.board.keeper().ping();
    if (rc < 0)
        return c.fail("cannot open /dev/watchdog: " + errno_text(rc));
    c.out("watchdog: one request sent");
}

Entry watchdog_row()
{
    return {.name = "watchdog",
            .help = "the /dev/watchdog keeper: its state",
            .run = cmd_watchdog,
            .sub = {
                {.name = "on",
                 .help = "start the keeper (a request every " + std::to_string(KEEPER_PERIOD / HZ) + " s)",
                 .run = cmd_watchdog_on},
                {.name = "off", .help = "stop the keeper", .run = cmd_watchdog_off},
                {.name = "ping", .help = "send one request now", .run = cmd_watchdog_ping},
            }};
}

void cmd_uptime(Call &c)
{
    Board &b = c.board;
    c.out("up " + seconds(b.uptime()) + " (" + std::to_string(b.uptime()) + " ticks) since boot " +
          std::to_string(b.boots()) + "; jiffies " + std::to_string(b.kernel().jiffies()));
}

Entry uptime_row() { return {.name = "uptime", .help = "the time since boot", .run = cmd_uptime}; }

void cmd_advance(Call &c)
{
    const uint64_t ticks = c[0].number;
    Board &b = c.board;
    unsigned boots = b.boots();
    uint64_t done = 0;
    if (run_clock(c, ticks, done) == ClockEnd::Interrupted) {
        c.failed = true;
        return c.out("advance: interrupted after " + seconds(done) + " of " + seconds(ticks) + "; up " +
                     seconds(b.uptime()));
    }
    c.out("clock moved on by " + seconds(ticks) + "; up " + seconds(b.uptime()) +
          (b.boots() != boots ? " since boot " + std::to_string(b.boots()) : ""));
}

Entry advance_row()
{
    return {.name = "advance",
            .params = {{.kind = Kind::Time, .name = "<time>", .most = MAX_ADVANCE}},
            .help = "move the clock forward by <time> at once",
            .run = cmd_advance};
}

void cmd_exit(Call &c)
{
    if (!c.hooks.leave)
        return c.out("exit: type exit alone on the line to leave the console");
    c.hooks.leave();
}

Entry exit_row() { return {.name = "exit", .help = "leave the console", .run = cmd_exit}; }

}  // namespace

std::vector<Entry> console_rows()
{
    return {help_row(),  insmod_row(), rmmod_row(), lsmod_row(),    dmesg_row(),  button_row(),  gpio_row(),
            trace_row(), wlan_row(),   brdio_row(), watchdog_row(), uptime_row(), advance_row(), exit_row()};
}

ClockEnd run_clock(Call &c, uint64_t ticks, uint64_t &done, const std::function<bool()> &met)
{
    constexpr uint64_t STEP = 10 * HZ;
    done = 0;
    while (done < ticks) {
        if (met && met())
            return ClockEnd::Met;
        if (c.hooks.interrupted && c.hooks.interrupted())
            return ClockEnd::Interrupted;
        uint64_t step = std::min(STEP, ticks - done);
        if (met)
            if (auto next = c.board.next_event_in())
                step = std::min(step, std::max<uint64_t>(*next, 1));
        c.board.advance(step);
        done += step;
        if (c.hooks.progress && done < ticks)
            c.hooks.progress(done, ticks);
    }
    return met && met() ? ClockEnd::Met : ClockEnd::Done;
}

}  // namespace board
