// The console's commands on the kernel's modules and its log: insmod,
// rmmod, lsmod, dmesg, each with its row of the command table.
#include "commands.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace board {

namespace {

// Serves as the `choices` of insmod's parameter. The list is made anew at each call, so a module
// drops out of it once it is loaded.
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
    // The board's own reason goes first; the errno text stands in when `why` was left empty.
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
        // Adds the way out only for tickguard refused with -EBUSY while the keeper runs; other
        // refusals keep their reason as it came.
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
        // A row is cut at 199 characters, so a long list of exports loses its end instead of
        // overrunning `text`.
        std::snprintf(text, sizeof text, "%-12s %5d  %-12s %s", m.c_str(), k.use_count(m), by.c_str(),
                      join(k.exports(m), " ").c_str());
        std::string row = text;
        // Takes off the padding of empty last columns. The use count is always printed, so a
        // non-blank is found and the row is never emptied.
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
    // The count is held to the log's size, so the start index below cannot wrap under zero: 50
    // lines with a count of 5 show entries 45 to 49.
    size_t count = c[1].given ? std::min(log.size(), size_t(c[1].number)) : log.size();
    if (previous && c.board.boots() < 2)
        return c.out("(no previous boot)");
    // Told only when the whole log is shown; a shorter count leaves out older lines anyway.
    if (dropped && count == log.size())
        c.out("(" + std::to_string(dropped) + " older lines dropped: the log holds " +
              std::to_string(c.board.kernel().log_limit()) + " bytes)");
    // Each entry loses its last character, where its line end is expected.
    for (size_t i = log.size() - count; i < log.size(); ++i)
        c.out(log[i].substr(0, log[i].size() - 1));
    if (log.empty())
        c.out("(the kernel log is empty)");
}

Entry dmesg_row()
{
    // The order counts, as cmd_dmesg takes the flag from c[0] and the lines from c[1]. `dmesg 20`
    // skips the flag and fills <lines>; `dmesg 20 --previous` leaves a word over and does not fit.
    return {.name = "dmesg",
            .params = {{.kind = Kind::Flag, .name = "--previous", .optional = true},
                       {.kind = Kind::Count, .name = "<lines>", .optional = true}},
            .help = "the kernel log since boot (or of the boot before), or its last lines",
            .run = cmd_dmesg};
}

}  // namespace

std::vector<Entry> module_rows() { return {insmod_row(), rmmod_row(), lsmod_row(), dmesg_row()}; }

}  // namespace board
