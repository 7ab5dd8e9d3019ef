// The board's clock and its restarts: the boot script, the kernel and the
// parties run event by event to the real tick, and the lines' history. Module
// loading is in modules.cpp, the console's formatting in serial_console.cpp.
#include "board.hpp"
#include "boot_modules.hpp"

#include <algorithm>
#include <cstring>

namespace board {

static Options with_module_dir(Options o)
{
    o.modules.dir = o.modules.folder();
    return o;
}

Board::Board(Options options)
    : options_(with_module_dir(std::move(options))), serial_(options_.console, options_.crlf),
      kernel_(options_.modules.dir, 0, options_.modules.flavour)
{
    // Nobody reads the register trace here, and a long session would pile it up.
    kernel_.set_tracing(false);
    kernel_.set_log_limit(LOG_BYTES);
    kernel_.on_log([this](const std::string &line) {
        std::string_view text = std::string_view(line).substr(0, line.size() - 1);
        serial_.line(stamp(elapsed()) + std::string(text));
        if (options_.on_message)
            options_.on_message(std::string(text));
    });
    // The board's restart routines: brdio jumps to the boot entry (for a
    // request on its device, or for a short press of the button, from its
    // timer); the watchdog calls machine_restart.
    kernel_.on_restart([this](const sim::Restart &r) {
        if (pending_ != Why::None)
            return;
        if (brdio_.in_request())
            pending_ = Why::Request;
        else
            pending_ = r.kind == sim::Restart::Kind::BootEntry ? Why::Button : Why::Watchdog;
    });
    // A broken kernel rule stops the board as a panic would; it then restarts.
    kernel_.on_fault([this](const std::string &what) {
        if (pending_ == Why::None) {
            pending_ = Why::Panic;
            panic_ = what;
            if (options_.on_panic)
                options_.on_panic(what);
        }
    });
    kernel_.on_stop_request(options_.interrupted);
    line_up(KernelTime(), options_.real_ticks());
    history_.push_back({BoardTime(), lines_});
    if (options_.on_power_on)
        options_.on_power_on(*this);
    boot();
}

Board::~Board()
{
    trace_stop();
    kernel_.on_log(nullptr);
}

void Board::boot()
{
    ++boots_;
    booting_ = true;
    boot_failure_.clear();
    note("board: boot " + std::to_string(boots_));
    auto failed = [this](const std::string &what) {
        note("board: " + what);
        if (boot_failure_.empty())
            boot_failure_ = what;
    };
    std::string why;
    // A folder without any module objects fails the first load; the others
    // would only say the same of the same folder again.
    const bool none = available_modules().empty();
    for (const char *m : boot_modules) {
        if (boot_insmod(m, &why) == 0)
            continue;
        failed(std::string("insmod ") + m + ": " + why);
        if (none)
            break;
    }
    if (!none) {
        if (int rc = keeper_.on(); rc != 0)
            failed(std::string("watchdog keeper not started: cannot open /dev/watchdog: ") +
                   std::strerror(-rc));
        if (int rc = boot_insmod(last_module, &why); rc != 0)
            failed(std::string("insmod ") + last_module + ": " + why);
    }
    booting_ = false;
    // A restart asked for while booting would boot again and again.
    if (pending_ != Why::None) {
        note("board: restart asked for during boot, ignored" + (panic_.empty() ? "" : ": " + panic_));
        pending_ = Why::None;
        panic_.clear();
    }
    std::string up = "board: up:";
    for (const std::string &m : kernel_.modules())
        up += " " + m;
    note(up + (keeper_.running() ? "; watchdog keeper on" : "; no watchdog keeper"));
}

std::string Board::restart_reason() const
{
    switch (pending_) {
    case Why::Button:
        return "short press of the reset button";
    case Why::Request:
        return "restart request on /dev/brdio";
    case Why::Watchdog: {
        Ticks quiet = uptime() - keeper_.last_request().value_or(KernelTime());
        return "watchdog: no keeper request for " + std::to_string(quiet.count() / HZ) + " s";
    }
    case Why::Panic:
        return "kernel self-check failed: " + panic_;
    case Why::None:
        break;
    }
    return {};
}

void Board::restart()
{
    if (pending_ == Why::None)
        return;
    std::string why = restart_reason();
    serial_.line(stamp(elapsed()) + "board: *** restart after " + seconds(uptime().since_start()) + ": " +
                 why + " ***");
    restarts_.push_back(elapsed());
    while (restarts_.front() + HISTORY < elapsed())
        restarts_.erase(restarts_.begin());
    if (trace_)
        trace_->restart(elapsed(), boots_ + 1);  // the boot it begins
    pending_ = Why::None;
    panic_.clear();
    // The log of the boot that ended outlives it, for a look at why.
    previous_log_ = kernel_.log();
    previous_dropped_ = kernel_.log_dropped();
    before_ = elapsed();
    // A reset runs no code: modules are dropped without their unload, and
    // every process of the user space goes with them.
    for (Party *p : parties_)
        p->reset();
    user_ = nullptr;
    kernel_.reset();
    sample();
    boot();
}

void Board::sample()
{
    Lines now;
    for (const LineInfo &l : BOARD_LINES)
        now.set(l, l.kind == LineKind::Button ? button_.pressed() : kernel_.gpio().led_lit(l.mask));
    if (now == lines_)
        return;
    lines_ = now;
    BoardTime tick = elapsed();
    if (!history_.empty() && history_.back().tick == tick)
        history_.back().lines = now;
    else
        history_.push_back({tick, now});
    // The oldest change still in the window stays: it holds at the start.
    size_t old = 0;
    while (old + 1 < history_.size() && history_[old + 1].tick + HISTORY < tick)
        ++old;
    history_.erase(history_.begin(), history_.begin() + long(old));
    if (trace_)
        trace_->lines(tick, now);
}

// ---- the trace ----

bool Board::trace_start(const std::string &path, RecorderOpen open, std::string *why)
{
    std::string reason;
    if (trace_)
        reason = "a trace is already running: " + printable(trace_->path()) + " (trace stop first)";
    else
        trace_ = open(path, elapsed(), lines_, &reason);
    if (why)
        *why = reason;
    return reason.empty();
}

const std::string &Board::trace_path() const
{
    static const std::string none;
    return trace_ ? trace_->path() : none;
}

bool Board::trace_stop(std::string *why)
{
    if (!trace_)
        return true;
    std::string reason;
    bool ok = trace_->close(elapsed(), &reason);
    trace_.reset();
    if (why)
        *why = reason;
    return ok;
}

bool Board::trace_flush(std::string *why)
{
    std::string reason;
    if (!trace_ || trace_->flush(&reason))
        return true;
    trace_.reset();
    if (why)
        *why = reason + "; the trace is stopped";
    return false;
}

void Board::settle()
{
    if (pending_ == Why::None || booting_ || holding_)
        return;
    restart();
    line_up(KernelTime(), options_.real_ticks());
}

KernelTime Board::run_to(KernelTime target)
{
    for (;;) {
        std::optional<KernelTime> k = next_timer();
        std::optional<KernelTime> u = next_party_event();
        // Kernel timers of a tick come before the parties' work at it.
        bool kernel_first = k && (!u || *k <= *u);
        KernelTime next = kernel_first ? *k : u ? *u : target + Ticks(1);
        if (next > target)
            break;
        kernel_.advance_to(next.tick());
        if (!kernel_first)
            for (Party *p : parties_)
                if (p->next_event() == next)
                    p->fire(next);
        sample();
        if (pending_ != Why::None)
            return uptime();
    }
    kernel_.advance_to(target.tick());
    return target;
}

void Board::catch_up()
{
    for (;;) {
        RealTime real = options_.real_ticks();
        KernelTime target = kernel_time(real);
        if (target <= uptime())
            return;
        KernelTime reached = run_to(target);
        if (pending_ == Why::None)
            return;
        // The time left after the restart passes on the new boot.
        Ticks left = target - reached;
        restart();
        line_up(KernelTime() + left, real);
    }
}

KernelTime Board::kernel_time(RealTime real) const
{
    return KernelTime(uint64_t(std::max<int64_t>(int64_t(real.tick()) - origin_, 0)));
}

RealTime Board::real_time(KernelTime kernel) const
{
    return RealTime(uint64_t(std::max<int64_t>(int64_t(kernel.tick()) + origin_, 0)));
}

void Board::line_up(KernelTime kernel, RealTime real)
{
    origin_ = int64_t(real.tick()) - int64_t(kernel.tick());
}

std::optional<KernelTime> Board::next_timer() const
{
    if (std::optional<uint64_t> tick = kernel_.next_timer())
        return KernelTime(*tick);
    return std::nullopt;
}

std::optional<KernelTime> Board::next_party_event() const
{
    std::optional<KernelTime> next;
    for (const Party *p : parties_)
        if (auto due = p->next_event(); due && (!next || *due < *next))
            next = due;
    return next;
}

std::optional<KernelTime> Board::next_tick() const
{
    std::optional<KernelTime> k = next_timer(), u = next_party_event();
    if (k && u)
        return std::min(*k, *u);
    return k ? k : u;
}

std::optional<Ticks> Board::next_event_in() const
{
    std::optional<KernelTime> next = next_tick();
    if (!next)
        return std::nullopt;
    return *next > uptime() ? *next - uptime() : Ticks();
}

std::optional<RealTime> Board::next_due() const
{
    std::optional<KernelTime> next = next_tick();
    if (!next)
        return std::nullopt;
    return real_time(*next);
}

void Board::advance(Ticks ticks)
{
    origin_ -= int64_t(ticks.count());
    catch_up();
}

// The console's own process, made when first needed; a restart ends it.
sim::Task &Board::user()
{
    if (!user_) {
        user_ = &kernel_.new_task(0, 0, sim::ALL_CAPS);
        user_->memory.map(USER_PAGE, sim::AddressSpace::PAGE);
    }
    return *user_;
}

}  // namespace board
