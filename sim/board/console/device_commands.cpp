// The console's commands through the board's devices and drivers: the
// wireless driver's calls, the requests to /dev/brdio and the watchdog
// keeper, each with its row of the command table.
#include "commands.hpp"

#include <cerrno>

namespace board {

namespace {

// Fails the command for a request that returned a negative errno. A missing node gets its own
// message and returns at once, so that fail() is called just once; other errors name the request
// through `what`.
void brdio_failed(Call &c, int rc, const char *what)
{
    // The node exists only while brdio is loaded.
    if (rc == -ENOENT)
        return c.fail("cannot open /dev/brdio: no such node (brdio is not loaded)");
    c.fail(std::string(what) + ": " + errno_text(rc));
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
    // The row has no .run of its own, unlike watchdog's, only subcommands. Designated initializers
    // must keep the order in which Entry declares its members.
    return {.name = "wlan",
            .help = "the wireless driver's calls to brdio",
            .sub = {
                {.name = "ready", .help = "the radio is ready (lights the WLAN LED)", .run = cmd_wlan_ready},
                {.name = "blink", .help = "ask for one blink of the WLAN LED", .run = cmd_wlan_blink},
            }};
}

void cmd_brdio_restart(Call &c)
{
    // A result of zero or more prints nothing here; only a failure speaks.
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
    // Any non-zero value reads as a released long press. The value is looked at only once the
    // request has succeeded.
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
    // due() is dereferenced untested, so the running() check must stay ahead of it. The difference
    // is the time left: due at 12 s with an uptime of 9 s leaves 3 s.
    c.out("watchdog keeper: on, next request in " + seconds(*b.keeper().due() - b.uptime()));
}

void cmd_watchdog_on(Call &c)
{
    // A second `watchdog on` returns before on() is called again, and is no failure.
    if (c.board.keeper().running())
        return c.out("watchdog keeper: already on");
    int rc = c.board.keeper().on();
    if (rc < 0)
        return c.fail("cannot open /dev/watchdog: " + errno_text(rc));
    c.out("watchdog keeper: on, a request every " + seconds(KEEPER_PERIOD));
}

void cmd_watchdog_off(Call &c)
{
    // There is no running() check: with the keeper already off, the command says the same and does
    // not fail.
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
    // With both .run and .sub set, the row has a state to show besides its subcommands. The period
    // in the help is in whole seconds, as the division by HZ drops any fraction.
    return {.name = "watchdog",
            .help = "the /dev/watchdog keeper: its state",
            .run = cmd_watchdog,
            .sub = {
                {.name = "on",
                 .help = "start the keeper (a request every " + std::to_string(KEEPER_PERIOD.count() / HZ) +
                         " s)",
                 .run = cmd_watchdog_on},
                {.name = "off", .help = "stop the keeper", .run = cmd_watchdog_off},
                {.name = "ping", .help = "send one request now", .run = cmd_watchdog_ping},
            }};
}

}  // namespace

std::vector<Entry> device_rows() { return {wlan_row(), brdio_row(), watchdog_row()}; }

}  // namespace board
