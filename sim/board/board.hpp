// The simulated board: the simulated kernel with its boot script, its user
// space (the watchdog keeper, the console's requests to devices), the world
// outside it (the reset button), the serial console the kernel prints on, and
// the board's clock.
//
// The clock has two sides. Real ticks come from the host (100 a second, from
// a monotonic start; see server.cpp) and say how far the board ought to be.
// The kernel's virtual clock follows them: catch_up() runs it to the real
// tick, event by event, so that nothing happens between events and an idle
// board costs nothing. Moving the clock forward at once, and a restart (which
// starts the kernel's clock again at 0), only shift the offset between the two.
#pragma once

#include "kernel/kernel.hpp"
#include "module_source.hpp"
#include "serial_console.hpp"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

// Ticks a second, brdio's commands: the board's interface header.
using ::BRDIO_PRIV_GET_RESTORE;
using ::BRDIO_PRIV_REBOOT;
using ::HZ;

// The keeper's period: well inside the watchdog's 15 seconds.
constexpr uint64_t KEEPER_PERIOD = 5 * HZ;

// What the watchdog keeper sends: a request of type 'W', number 5, direction
// read, size 4. The watchdog acts on any request, whatever its number.
constexpr uint32_t WATCHDOG_KEEPALIVE = IOC(IOC_READ, 'W', 5, 4);

// The board kernel's log buffer.
constexpr size_t LOG_BYTES = 16384;

class Trace;

// The board's GPIO lines as seen from outside: the button and the two LEDs.
struct Lines {
    bool button = false;  // pressed
    bool dmz = false;     // lit
    bool wlan = false;    // lit
    bool operator==(const Lines &) const = default;
};

// The lines as the operator knows them, in the order they are shown: a name,
// the trace's wire and its one-letter id, the GPIO line, its place in Lines,
// and what its being on (high in a trace) means.
struct LineInfo {
    const char *name;
    const char *wire;
    char id;
    uint32_t mask;
    bool Lines::*on;
    const char *high;

    // "reset button (16)", "reset_button_16".
    std::string label() const { return name + (" (" + number() + ")"); }
    std::string wire_name() const { return wire + ("_" + number()); }
    std::string number() const { return std::to_string(__builtin_ctz(mask)); }
};
// A restart as the trace's wire (a pulse of one tick) and the row that shows it.
inline constexpr const char *RESTART_WIRE = "restart_pulse";
inline constexpr const char *RESTART_ROW = "restart";
inline constexpr const char *RESTART_HIGH = "restarting";

inline constexpr LineInfo BOARD_LINES[] = {
    {"reset button", "reset_button", 'b', sim::RESET_BUTTON_LINE, &Lines::button, "pressed"},
    {"DMZ LED", "dmz_led", 'd', sim::DMZ_LED_LINE, &Lines::dmz, "lit"},
    {"WLAN LED", "wlan_led", 'w', sim::WLAN_LED_LINE, &Lines::wlan, "lit"},
};

struct Options {
    ModuleSource modules;
    // The host's real tick count, from any fixed origin; it never goes back.
    std::function<uint64_t()> real_ticks;
    SerialConsole::Sink console;
    // CR LF line ends on the console (a terminal), or LF alone.
    bool crlf = true;
    // Every kernel message as it is logged, without its newline.
    std::function<void(const std::string &)> on_message;
    // A kernel self-check failed: a panic, after which the board restarts.
    std::function<void(const std::string &)> on_panic;
    // The operator asks to stop (Ctrl-C, a termination): emulated module
    // code that never returns is abandoned then.
    std::function<bool()> interrupted;
};

class Board {
public:
    // Powers the board on and boots it.
    explicit Board(Options options);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    sim::Kernel &kernel() { return kernel_; }
    SerialConsole &serial() { return serial_; }

    // ---- the clock ----

    // Runs the board up to the current real tick: kernel timers and the user
    // space's events in order, each restart as it comes.
    void catch_up();
    // The real tick at which the board next has something to do.
    std::optional<uint64_t> next_due() const;
    // The ticks from now to then.
    std::optional<uint64_t> next_event_in() const;
    // Moves the board's clock forward by `ticks` at once, then catches up.
    void advance(uint64_t ticks);
    // Ticks since the last boot, and the boots so far (the first is 1).
    uint64_t uptime() const { return kernel_.now(); }
    unsigned boots() const { return boots_; }
    // Board time: ticks since power-on, across restarts.
    uint64_t elapsed() const { return before_ + kernel_.now(); }
    // The GPIO lines now.
    Lines lines() const { return lines_; }

    // How the lines changed: each entry holds from its tick of board time on.
    // Kept for HISTORY ticks back.
    static constexpr uint64_t HISTORY = 3600 * HZ;
    struct Change {
        uint64_t tick;
        Lines lines;
    };
    const std::vector<Change> &history() const { return history_; }
    // The board times of the restarts, as far back as the history.
    const std::vector<uint64_t> &restarts() const { return restarts_; }

    // A value-change dump of the lines and the restarts, in ticks of board
    // time, written to `path` until trace_stop(). False, with the reason,
    // when the file cannot be written or a trace already runs.
    // A path ending in .svg gets a timing diagram, drawn at the stop.
    bool trace_start(const std::string &path, std::string *why);
    // Ends the dump with the time now, so the last values hold to the end,
    // and closes it. False, with the reason, when it could not all be written.
    bool trace_stop(std::string *why = nullptr);
    bool tracing() const { return trace_ != nullptr; }
    const std::string &trace_path() const;
    // Pushes what was recorded to the file. False, with the reason, when the
    // file did not take it: the trace is then closed.
    bool trace_flush(std::string *why);

    // What the last boot's start-up script could not do ("insmod brdio: no
    // module named brdio"): the first such thing, or nothing. A board without
    // its modules would pass checks it was meant to fail.
    const std::string &boot_failure() const { return boot_failure_; }

    // The previous boot's kernel log, and how many of its lines were dropped.
    const std::vector<std::string> &previous_log() const { return previous_log_; }
    size_t previous_dropped() const { return previous_dropped_; }

    // While a console command runs, a restart it causes waits until the
    // command has said its outcome, so the lines come in the order things
    // happened: the insmod's result, then the restart. The clock moving on
    // restarts the board at once all the same.
    void hold_restarts(bool hold)
    {
        holding_ = hold;
        settle();
    }

    // ---- the outside of the board and its user space ----

    void press_button();
    void release_button();
    // Presses the button now and lets it go `ticks` later.
    void hold_button(uint64_t ticks);
    bool button_pressed() const { return pressed_; }
    std::optional<uint64_t> button_release_due() const { return release_due_; }

    // The watchdog keeper: holds /dev/watchdog open and sends a request every
    // KEEPER_PERIOD ticks, the first one at once. 0 or a negative errno.
    int keeper_on();
    void keeper_off();
    bool keeper_running() const { return keeper_fd_ >= 0; }
    std::optional<uint64_t> keeper_due() const { return keeper_due_; }
    // One request to /dev/watchdog from a process of its own.
    int watchdog_request();
    // A private request to /dev/brdio. `value` receives what a restore query
    // stores. 0 or a negative errno.
    int brdio_request(int subcommand, int32_t *value = nullptr);
    // The wireless driver's hooks. False when the driver is not loaded.
    bool wlan_ready();
    bool wlan_blink();
    // Module loading from the console. 0 or a negative errno, with the reason.
    int insmod(const std::string &name, std::string *why);
    int rmmod(const std::string &name, std::string *why);
    // The modules in the module directory that can be loaded.
    std::vector<std::string> available_modules() const;
    // The loaded modules that use `module`'s exports.
    std::vector<std::string> users(const std::string &module) const;

private:
    // The boot script's notes go to the kernel's log, as the board's start-up
    // scripts' do.
    void note(const std::string &text) { kernel_.print(text + "\n"); }

    // Runs a call into the kernel and, when it asked for a restart or failed
    // a self-check, restarts the board once it has returned.
    template <class F>
    auto kernel_call(F f)
    {
        auto result = f();
        sample();
        settle();
        return result;
    }

    enum class Why { None, Button, Request, Watchdog, Panic };

    void boot();
    // A module of the start-up script loaded: insmod(), with the folder
    // named when the module is not in it.
    int boot_insmod(const std::string &name, std::string *why);
    void restart();
    void settle();
    // Runs the kernel to `tick` (kernel ticks), stopping early at a restart.
    // Returns the tick reached.
    uint64_t run_to(uint64_t tick);
    void run_keeper();
    sim::Task &user();
    // Notes a change of the lines since the last look.
    void sample();
    std::string restart_reason() const;
    std::string without_paths(std::string text) const;
    // The kernel tick of the next kernel timer or user-space event.
    std::optional<uint64_t> next_tick() const;

    Options options_;
    SerialConsole serial_;
    sim::Kernel kernel_;
    unsigned boots_ = 0;
    uint64_t before_ = 0;  // board time at the last boot
    Lines lines_;
    std::vector<std::string> previous_log_;
    size_t previous_dropped_ = 0;
    std::optional<uint64_t> last_keepalive_;  // kernel ticks
    std::vector<Change> history_;
    std::vector<uint64_t> restarts_;
    std::unique_ptr<Trace> trace_;
    std::string boot_failure_;
    bool in_brdio_request_ = false;
    // kernel tick = real tick - origin_ (origin_ may go below 0 after moves).
    int64_t origin_ = 0;

    Why pending_ = Why::None;
    std::string panic_;

    int keeper_fd_ = -1;
    std::optional<uint64_t> keeper_due_;   // kernel ticks
    std::optional<uint64_t> release_due_;  // kernel ticks
    bool pressed_ = false;
    bool booting_ = false;
    bool holding_ = false;
    sim::Task *user_ = nullptr;  // the console's own process
};

}  // namespace board
