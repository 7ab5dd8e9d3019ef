// The simulated kernel: its making and reset, the flavours of module code,
// the virtual clock and timers, and its self-checks. The module loader is in
// loader.cpp, user-space calls in user_space.cpp, the services the modules
// call in services.cpp.
#include "kernel.hpp"

#include "elf.hpp"
#include "impl.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace sim {

namespace {

// The C entry points carry no kernel argument, so running_kernel finds the kernel through this
// pointer; hence one at a time.
Kernel *active = nullptr;

}  // namespace

Kernel::Kernel(std::string module_dir, uint32_t start_jiffies, ModuleFlavour flavour)
    : flavour_(flavour), module_dir_(std::move(module_dir))
{
    if (active) {
        std::fprintf(stderr, "simulated kernel: only one kernel may run at a time\n");
        std::abort();
    }
    active = this;
    reset(start_jiffies);
}

Kernel &running_kernel(const char *service)
{
    if (!active) {
        std::fprintf(stderr, "simulated kernel: %s called with no kernel running\n", service);
        std::abort();
    }
    return *active;
}

Kernel::~Kernel()
{
    // Modules are removed through code_, so this comes before code_ is destroyed. active is
    // cleared last, so a call made while a module is being unloaded still finds a kernel.
    reset(0);
    code_.reset();
    active = nullptr;
}

std::string Kernel::default_module_dir(ModuleFlavour flavour)
{
    if (flavour == ModuleFlavour::Mips) {
#ifdef SIM_MIPS_MODULE_DIR
        return SIM_MIPS_MODULE_DIR;
#else
        return ".";
#endif
    }
#ifdef SIM_MODULE_DIR
    return SIM_MODULE_DIR;
#else
    return ".";
#endif
}

std::optional<ModuleFlavour> Kernel::flavour_named(const std::string &name)
{
    if (name == "host")
        return ModuleFlavour::Host;
    if (name == "mips")
        return ModuleFlavour::Mips;
    return std::nullopt;
}

const char *Kernel::flavour_name(ModuleFlavour flavour)
{
    return flavour == ModuleFlavour::Mips ? "mips" : "host";
}

const char *Kernel::module_suffix(ModuleFlavour flavour)
{
    return flavour == ModuleFlavour::Mips ? ".o" : ".so";
}

ModuleFlavour Kernel::flavour_from_environment()
{
    const char *name = std::getenv("SIM_MODULE_FLAVOUR");
    // An empty value counts as unset, but an unknown name aborts rather than falling back to host.
    if (!name || !*name)
        return ModuleFlavour::Host;
    std::optional<ModuleFlavour> f = flavour_named(name);
    if (!f) {
        std::fprintf(stderr, "simulated kernel: SIM_MODULE_FLAVOUR=%s is neither host nor mips\n", name);
        std::abort();
    }
    return *f;
}

void Kernel::reset(uint32_t start_jiffies)
{
    // The module call under way would return into code that the reset had unloaded.
    if (module_depth_ > 0 || in_timer_) {
        fault("reset from inside a module");
        return;
    }
    files_.clear();
    timers_.clear();
    pending_.clear();
    chrdevs_.clear();
    nodes_.clear();
    // Dropped, not unloaded: a restart runs no module's cleanup.
    while (!modules_.empty()) {
        // Newest first, because a later module may use symbols of an earlier one.
        code_->remove(*modules_.back());
        modules_.pop_back();
    }
    // Made by the constructor's reset and kept by later ones.
    if (!code_) {
        code_ = flavour_ == ModuleFlavour::Mips ? make_mips_code(*this) : make_host_code(*this);
        code_->count_instructions(counting_);
    }
    tasks_.clear();
    // init_task() takes the front without a check, so the list must not stay empty. References to
    // tasks from before the reset end here.
    tasks_.push_back(std::make_unique<Task>());
    tasks_.front()->addr_limit = user_limit_;
    current_ = nullptr;
    read_irq_.reset();
    pending_irq_ = nullptr;
    code_->set_irqs_enabled(true);
    log_.clear();
    log_bytes_ = log_dropped_ = 0;
    partial_.clear();
    restarts_.clear();
    trace_.clear();
    gpio_.power_on();
    start_jiffies_ = start_jiffies;
    // Needs start_jiffies_ and code_ in place: it works out the tick counter from the one and
    // stores it through the other.
    set_clock(0);
    code_->set_loops_per_jiffy(loops_per_jiffy_);
}

// Wraps at 32 bits: a start of 0xfffffff0 and 0x20 ticks give 0x10.
uint32_t Kernel::jiffies() const { return uint32_t(start_jiffies_ + now_); }

void Kernel::set_clock(uint64_t tick)
{
    now_ = tick;
    code_->set_jiffies(jiffies());
}

void Kernel::set_loops_per_jiffy(uint32_t loops)
{
    loops_per_jiffy_ = loops;
    code_->set_loops_per_jiffy(loops);
}

void Kernel::count_instructions(bool on)
{
    counting_ = on;
    code_->count_instructions(on);
}

uint64_t Kernel::instructions() const { return code_->instructions(); }

MipsCpu *Kernel::cpu() { return code_->cpu(); }

// Returns when a handler is installed and returns, so callers must still leave their own work in
// order afterwards.
void Kernel::fault(const std::string &what)
{
    if (on_fault_) {
        on_fault_(what);
        return;
    }
    std::fprintf(stderr, "simulated kernel: self-check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

Kernel::Module *Kernel::find(const std::string &name) const
{
    for (auto &m : modules_)
        if (m->name == name)
            return m.get();
    return nullptr;
}

Kernel::Module *Kernel::find_id(uint64_t id) const
{
    for (auto &m : modules_)
        if (m->id == id)
            return m.get();
    return nullptr;
}

Kernel::Module *Kernel::owner_of(uintptr_t address) const
{
    for (auto &m : modules_)
        if (m->contains(address))
            return m.get();
    return nullptr;
}

bool Kernel::callable(uintptr_t function, const char *what)
{
    if (function && owner_of(function))
        return true;
    fault(std::string(what) + (function ? " of a module that is not loaded" : " is null"));
    return false;
}

void Kernel::trace(TraceEvent::Kind kind, uint32_t address, uint32_t value)
{
    if (tracing_)
        trace_.push_back({kind, address, value, now_});
}

// ---- clock and interrupts ----

std::optional<uint64_t> Kernel::next_timer() const
{
    if (timers_.empty())
        return std::nullopt;
    // The keys are (due, seq) in ascending order, so the first is the earliest, and timers due at
    // the same tick run by seq.
    return timers_.begin()->first.first;
}

void Kernel::advance_to(uint64_t tick)
{
    if (in_timer_) {
        fault("clock advanced from timer context");
        return;
    }
    if (tick < now_) {
        fault("time going backwards: tick " + std::to_string(tick) + " after " + std::to_string(now_));
        return;
    }
    // Jumps from one timer event to the next: the cost is per event, not per tick.
    while (!timers_.empty() && timers_.begin()->first.first <= tick) {
        // The maximum keeps the clock from stepping back for an overdue timer: due at 90 with the
        // clock at 100, it runs at 100.
        set_clock(std::max(now_, timers_.begin()->first.first));
        run_timers();
    }
    set_clock(tick);
}

void Kernel::run_timers()
{
    in_timer_ = true;
    // Looks at the front afresh each round, because a callback may add or delete timers; one it
    // adds that is already due runs in this same pass.
    while (!timers_.empty() && timers_.begin()->first.first <= now_) {
        uintptr_t record = timers_.begin()->second;
        // Taken out of both maps before the callback, so that the callback can add the same record
        // again.
        timers_.erase(timers_.begin());
        Timer timer = pending_[record];
        pending_.erase(record);
        // Checked before the record is read, since the record may lie in the memory of the
        // unloaded module.
        if (timer.owner && !find_id(timer.owner)) {
            fault("timer callback of a module that is not loaded");
            continue;
        }
        // Function and data are read at expiry, so what the module stored in the record after
        // adding the timer counts.
        TimerFields fields = code_->timer(record);
        if (!callable(fields.function, "timer callback"))
            continue;
        // A null task leaves current_ as it is; in_timer_ is what makes current_task answer none.
        Impl::Call call(*this, nullptr);
        code_->enter(Code::Entry::Timer, fields.function, fields.data);
    }
    in_timer_ = false;
}

// The module code's own state (on the MIPS flavour the emulated status
// register) is the one record of it.
bool Kernel::irqs_enabled() const { return code_->irqs_enabled(); }

void Kernel::interrupt_on_next_read(uint32_t address, std::function<void()> irq)
{
    // Holds one request: a new one replaces one still waiting.
    read_irq_.emplace(address, std::move(irq));
}

size_t Kernel::count_in_log(const std::string &line) const
{
    // Compares whole lines, so the text asked for must include the newline.
    return size_t(std::count(log_.begin(), log_.end(), line));
}

std::string to_string(const TraceEvent &e)
{
    // Indexed by the enum's value, so the order must match TraceEvent::Kind.
    static const char *const kinds[] = {"read", "write", "wait", "irq-save", "irq-restore", "boot-entry"};
    // The longest text, irq-restore with a 20-digit tick, takes 51 characters.
    char text[96];
    std::snprintf(text, sizeof text, "%s %08x %08x @%llu", kinds[int(e.kind)], e.address, e.value,
                  (unsigned long long)e.tick);
    return text;
}


}  // namespace sim
