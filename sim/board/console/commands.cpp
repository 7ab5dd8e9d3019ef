// The kernel console's commands of its own (help, uptime, advance, exit) with
// their rows of the command table, the one loop that moves the clock for a
// command, and the console's rows in the order help shows them.
#include "commands.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace board {

namespace {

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

void cmd_uptime(Call &c)
{
    Board &b = c.board;
    c.out("up " + seconds(b.uptime().since_start()) + " (" + std::to_string(b.uptime().tick()) +
          " ticks) since boot " + std::to_string(b.boots()) + "; jiffies " +
          std::to_string(b.kernel().jiffies()));
}

Entry uptime_row() { return {.name = "uptime", .help = "the time since boot", .run = cmd_uptime}; }

void cmd_advance(Call &c)
{
    const Ticks ticks = c[0].ticks;
    Board &b = c.board;
    // Taken before the clock moves, so that the closing line can name the boot when the count has
    // changed on the way.
    unsigned boots = b.boots();
    Ticks done;
    if (run_clock(c, ticks, done) == ClockEnd::Interrupted) {
        c.failed = true;
        return c.out("advance: interrupted after " + seconds(done) + " of " + seconds(ticks) + "; up " +
                     seconds(b.uptime().since_start()));
    }
    c.out("clock moved on by " + seconds(ticks) + "; up " + seconds(b.uptime().since_start()) +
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

// Turns the sign round, since strerror() takes the positive number: -22 is looked up as 22.
std::string errno_text(int rc) { return std::strerror(-rc); }

std::vector<Entry> console_rows()
{
    std::vector<Entry> rows = {help_row()};
    for (auto group : {module_rows, line_rows, device_rows})
        for (Entry &e : group())
            rows.push_back(std::move(e));
    // The elements of an initializer list are const, so each row is copied into `e` and the copy
    // is moved.
    for (Entry e : {uptime_row(), advance_row(), exit_row()})
        rows.push_back(std::move(e));
    return rows;
}

ClockEnd run_clock(Call &c, Ticks ticks, Ticks &done, const std::function<bool()> &met)
{
    // A move of 25 seconds goes as 10, 10 and 5: a stop is looked for before each step, and
    // progress is told after the first two but not after the last.
    constexpr Ticks STEP{10 * HZ};
    done = Ticks();
    while (done < ticks) {
        // Tested ahead of the interrupt, so a condition that already holds ends the call with
        // `done` at 0, even when a stop was asked for too.
        if (met && met())
            return ClockEnd::Met;
        if (c.hooks.interrupted && c.hooks.interrupted())
            return ClockEnd::Interrupted;
        Ticks step = std::min(STEP, ticks - done);
        // While waiting, a step reaches no further than the next event, so `met` is tested again
        // right there. The minimum of one tick keeps the loop moving: an event due now would
        // otherwise give a step of 0, and `done` would never reach `ticks`.
        if (met)
            if (auto next = c.board.next_event_in())
                step = std::min(step, std::max(*next, Ticks(1)));
        c.board.advance(step);
        done += step;
        if (c.hooks.progress && done < ticks)
            c.hooks.progress(done, ticks);
    }
    // The last step may have brought about what was waited for, and with `ticks` at 0 the loop has
    // tested nothing, so `met` is asked once more.
    return met && met() ? ClockEnd::Met : ClockEnd::Done;
}

}  // namespace board
