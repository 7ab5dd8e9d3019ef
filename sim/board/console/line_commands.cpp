// The console's commands on the board's lines: the reset button, the GPIO
// block and its history, and traces, each with its row of the command table.
#include "commands.hpp"
#include "trace/trace.hpp"

#include <algorithm>
#include <cstdio>

namespace board {

namespace {

// A line's state as gpio shows it: the button's, or an LED's.
const char *state_of(const LineInfo &l, Board &b)
{
    if (l.kind == LineKind::Button)
        return b.button().pressed() ? "pressed" : "released";
    switch (b.kernel().gpio().led(l.mask)) {
    case sim::Gpio::Led::NotSetUp:
        return "off (line not set up)";
    case sim::Gpio::Led::Dark:
        return "dark";
    case sim::Gpio::Led::Lit:
        break;
    }
    return "lit";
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
    c.board.button().hold(c[0].ticks);
    c.out("reset button: pressed, let go in " + seconds(c[0].ticks));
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
    constexpr Ticks COLUMN{BRDIO_POLL_TICKS};
    constexpr uint64_t PER_ROW = 60;
    const Ticks span = c[0].given ? c[0].ticks : HISTORY_SHOWN;
    const auto &history = c.board.history();
    // Whole columns only, the last one ending with the current tick: with
    // less history than asked for, as many as fit.
    const BoardTime now = c.board.elapsed(), end = now + Ticks(1);
    const uint64_t columns = std::min((span + COLUMN - Ticks(1)) / COLUMN, end.since_start() / COLUMN);
    const BoardTime start = end - COLUMN * columns;
    if (columns == 0)
        return c.out("gpio history: no full column yet, a column every " + seconds(COLUMN));
    struct Row {
        std::string name;
        const LineInfo *line;
        std::string marks;
        unsigned ticks_on;
    } rows[std::size(BOARD_LINES)];
    for (size_t r = 0; r < std::size(BOARD_LINES); ++r)
        rows[r] = {padded(BOARD_LINES[r].label()), &BOARD_LINES[r], {}, 0};
    std::string restarts;
    restarts.reserve(columns);
    for (Row &r : rows)
        r.marks.reserve(columns);
    const auto &times = c.board.restarts();  // in the order they came
    size_t i = 0;                            // the change in force
    size_t next_restart = 0;
    for (uint64_t col = 0; col < columns; ++col) {
        const BoardTime from = start + COLUMN * col, to = from + COLUMN;
        for (Row &r : rows)
            r.ticks_on = 0;
        while (i + 1 < history.size() && history[i + 1].tick <= from)
            ++i;
        // Each change in force during the column, for the ticks it holds.
        for (size_t k = i; k < history.size() && (k == i || history[k].tick < to); ++k) {
            const BoardTime held_from = k == i ? from : history[k].tick;
            const BoardTime held_to = k + 1 < history.size() ? std::min(history[k + 1].tick, to) : to;
            for (Row &r : rows)
                r.ticks_on += history[k].lines[*r.line] ? unsigned((held_to - held_from).count()) : 0;
        }
        for (Row &r : rows)
            r.marks += 2 * r.ticks_on > COLUMN.count() ? '#' : '_';
        while (next_restart < times.size() && times[next_restart] < from)
            ++next_restart;
        restarts += next_restart < times.size() && times[next_restart] < to ? 'R' : '_';
    }
    c.out("board time " + seconds(start.since_start()) + " to " + seconds(now.since_start()) +
          ", a column every " + seconds(COLUMN) + "; # pressed or lit, R a restart");
    for (uint64_t at = 0; at < columns; at += PER_ROW) {
        if (at)
            c.out("");
        if (columns > PER_ROW)
            c.out("from " + seconds((start + COLUMN * at).since_start()) + ":");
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
             .help = "the lines over the last <time> (" + std::to_string(HISTORY_SHOWN.count() / HZ) +
                     " s; at most " + std::to_string(HISTORY_LONGEST.count() / HZ) + " s)",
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
    if (!c.board.trace_start(path, Trace::open, &why))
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

}  // namespace

std::vector<Entry> line_rows() { return {button_row(), gpio_row(), trace_row()}; }

}  // namespace board
