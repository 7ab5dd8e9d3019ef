// The simulated board: the simulated kernel with its boot script and its
// restarts, the parties outside the kernel that act on it (party.hpp: the
// reset button, the watchdog keeper, the wireless driver stand-in, the brdio
// requests), the serial console the kernel prints on, and the board's clock.
//
// The clock has two sides (board/clock.hpp). Real time comes from the host and
// says how far the board ought to be. The kernel's virtual clock follows it:
// catch_up() runs it to the real tick, event by event, so that nothing happens
// between events and an idle board costs nothing. Moving the clock forward at
// once, and a restart (which starts the kernel's clock again at 0), only shift
// the offset between the two. Board time adds up the boots' kernel times.
#pragma once

#include "brdio_client.hpp"
#include "button.hpp"
#include "clock.hpp"
#include "keeper.hpp"
#include "kernel/kernel.hpp"
#include "lines.hpp"
#include "module_source.hpp"
#include "serial_console.hpp"
#include "wlan.hpp"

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

// The board kernel's log buffer.
constexpr size_t LOG_BYTES = 16384;

class Board;

// What records the lines and the restarts as the board's clock runs (the
// trace, trace/trace.hpp). The board holds it, so that every console on the
// board sees the one running, and ends it with the board time when it goes.
class Recorder {
public:
    virtual ~Recorder() = default;
    virtual const std::string &path() const = 0;
    // The lines changed at `tick` of board time.
    virtual void lines(BoardTime tick, Lines now) = 0;
    // A restart at `tick` into boot number `boot`.
    virtual void restart(BoardTime tick, unsigned boot) = 0;
    // Pushes what was recorded to the file; false, with the reason, when the
    // file did not take it.
    virtual bool flush(std::string *why) = 0;
    // Ends the record at `tick` and closes the file; false, with the reason,
    // when it could not all be written.
    virtual bool close(BoardTime tick, std::string *why) = 0;
};

struct Options {
    ModuleSource modules;
    // The host's real tick count, from any fixed origin; it never goes back.
    std::function<RealTime()> real_ticks;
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
    // The board is powered but not yet booted (a debugger attaches here, to
    // see the boot's first instruction).
    std::function<void(Board &)> on_power_on;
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
    std::optional<RealTime> next_due() const;
    // The ticks from now to then.
    std::optional<Ticks> next_event_in() const;
    // Moves the board's clock forward by `ticks` at once, then catches up.
    void advance(Ticks ticks);
    // The kernel's clock: ticks since the last boot; and the boots so far
    // (the first is 1).
    KernelTime uptime() const { return KernelTime(kernel_.now()); }
    unsigned boots() const { return boots_; }
    // Board time: ticks since power-on, across restarts.
    BoardTime elapsed() const { return before_ + uptime().since_start(); }
    // The GPIO lines now.
    Lines lines() const { return lines_; }

    // How the lines changed: each entry holds from its tick of board time on.
    // Kept for HISTORY ticks back.
    static constexpr Ticks HISTORY{3600 * HZ};
    struct Change {
        BoardTime tick;
        Lines lines;
    };
    const std::vector<Change> &history() const { return history_; }
    // The board times of the restarts, as far back as the history.
    const std::vector<BoardTime> &restarts() const { return restarts_; }

    // Records the lines and the restarts to `path` until trace_stop(), with
    // the recorder `open` makes (the trace: Trace::open) from the board time
    // and the lines now. False, with the reason, when a trace already runs or
    // the file cannot be written.
    using RecorderOpen = std::unique_ptr<Recorder> (*)(const std::string &path, BoardTime tick, Lines lines,
                                                       std::string *why);
    bool trace_start(const std::string &path, RecorderOpen open, std::string *why);
    // Ends the trace with the time now, so the last values hold to the end,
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

    // ---- the parties outside the kernel ----

    Button &button() { return button_; }
    const Button &button() const { return button_; }
    Keeper &keeper() { return keeper_; }
    const Keeper &keeper() const { return keeper_; }
    Wlan &wlan() { return wlan_; }
    BrdioClient &brdio() { return brdio_; }

    // The console's own process: one page for the request blocks it passes.
    static constexpr uint32_t USER_PAGE = 0x00400000u;

    // Module loading from the console. 0 or a negative errno, with the reason.
    int insmod(const std::string &name, std::string *why);
    int rmmod(const std::string &name, std::string *why);
    // The modules in the module directory that can be loaded.
    std::vector<std::string> available_modules() const;
    // The loaded modules that use `module`'s exports.
    std::vector<std::string> users(const std::string &module) const;

private:
    // The parties call into the kernel as the board's user space and the
    // world outside do: through kernel_call(), seeing restarts.
    friend class Button;
    friend class Keeper;
    friend class Wlan;
    friend class BrdioClient;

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
    bool restarting() const { return pending_ != Why::None; }
    // Runs the kernel to `tick`, stopping early at a restart. Returns the
    // tick reached.
    KernelTime run_to(KernelTime tick);
    sim::Task &user();
    // Notes a change of the lines since the last look.
    void sample();
    std::string restart_reason() const;
    std::string without_paths(std::string text) const;
    // The kernel tick of the next kernel timer, of the next party's event,
    // and of the next of either.
    std::optional<KernelTime> next_timer() const;
    std::optional<KernelTime> next_party_event() const;
    std::optional<KernelTime> next_tick() const;
    // How the real clock and the kernel's lie: kernel time = real time -
    // origin_, a time that would fall before a clock's start being its
    // start; line_up() sets origin_ so that `kernel` falls on `real`.
    KernelTime kernel_time(RealTime real) const;
    RealTime real_time(KernelTime kernel) const;
    void line_up(KernelTime kernel, RealTime real);

    Options options_;
    SerialConsole serial_;
    sim::Kernel kernel_;
    unsigned boots_ = 0;
    BoardTime before_;  // board time at the last boot
    Lines lines_;
    std::vector<std::string> previous_log_;
    size_t previous_dropped_ = 0;
    std::vector<Change> history_;
    std::vector<BoardTime> restarts_;
    std::unique_ptr<Recorder> trace_;
    std::string boot_failure_;
    // The real tick of kernel tick 0: below 0 after moves, so not a RealTime.
    int64_t origin_ = 0;

    Why pending_ = Why::None;
    std::string panic_;

    bool booting_ = false;
    bool holding_ = false;
    sim::Task *user_ = nullptr;  // the console's own process

    Button button_{*this};
    Keeper keeper_{*this};
    Wlan wlan_{*this};
    BrdioClient brdio_{*this};
    // In the order they act when their events fall on one tick.
    Party *const parties_[4] = {&button_, &keeper_, &wlan_, &brdio_};
};

}  // namespace board
