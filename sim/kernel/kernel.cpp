// The simulated kernel: module loader, virtual clock and timers, log, device
// registries, user-space calls, and the services the modules call.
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
        code_->remove(*modules_.back());
        modules_.pop_back();
    }
    if (!code_) {
        code_ = flavour_ == ModuleFlavour::Mips ? make_mips_code(*this) : make_host_code(*this);
        code_->count_instructions(counting_);
    }
    tasks_.clear();
    tasks_.push_back(std::make_unique<Task>());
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
    set_clock(0);
    code_->set_loops_per_jiffy(loops_per_jiffy_);
}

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

// ---- modules ----

std::string Kernel::module_path(const std::string &name_or_path) const
{
    if (name_or_path.find('/') != std::string::npos)
        return name_or_path;
    return module_dir_ + "/" + name_or_path + module_suffix(flavour_);
}

// A symbol is provided by the kernel or by a module loaded before: through
// its export table, or as any of its globals when it has none.
bool Kernel::provided(const std::string &symbol) const { return code_->kernel_symbol(symbol); }

int Kernel::resolve_uses(Module &m, const std::vector<std::string> &undefined, std::string &why) const
{
    for (const std::string &sym : undefined) {
        if (provided(sym))
            continue;
        auto provider = std::find_if(modules_.begin(), modules_.end(), [&](auto &other) {
            return std::find(other->provides.begin(), other->provides.end(), sym) != other->provides.end();
        });
        if (provider == modules_.end()) {
            why = m.path + ": unresolved symbol " + shown(sym);
            return -ENOEXEC;
        }
        if (std::find(m.uses.begin(), m.uses.end(), (*provider)->name) == m.uses.end())
            m.uses.push_back((*provider)->name);
    }
    return 0;
}

// A module that carries a version tag must have been built for this kernel;
// one without a tag loads.
bool Kernel::version_matches(const Module &m, std::string &why) const
{
    const std::string key = "kernel_version=";
    for (const std::string &tag : m.tags)
        if (tag.rfind(key, 0) == 0 && tag.substr(key.size()) != KERNEL_VERSION) {
            why = m.path + ": kernel-module version mismatch: built for " + shown(tag.substr(key.size())) +
                  ", this kernel is " + KERNEL_VERSION;
            return false;
        }
    return true;
}

// Runs the module's init_module; a module whose load fails is dropped again.
// While init runs the module counts as used once and as initializing; after
// it, as running, and unused until something opens it.
int Kernel::start(Module &m, std::string &why)
{
    code_->set_use_count(m, 1);
    code_->set_flags(m, code_->flags(m) | MOD_INITIALIZING);
    int rc;
    {
        Impl::Call call(*this, &init_task());
        rc = code_->enter(Code::Entry::Init, m.init);
    }
    if (rc == 0) {
        code_->set_use_count(m, code_->use_count(m) - 1);
        code_->set_flags(m, (code_->flags(m) | MOD_RUNNING) & ~MOD_INITIALIZING);
        return 0;
    }
    code_->set_use_count(m, 0);
    code_->set_flags(m, code_->flags(m) & ~MOD_INITIALIZING);
    why = m.name + ": init_module returned " + std::to_string(rc);
    check_released(m, "failed load");
    drop(m);
    return rc > 0 ? -EBUSY : rc;
}

int Kernel::insmod(const std::string &name_or_path, std::string *why)
{
    std::string reason;
    auto refuse = [&](int rc) {
        if (why)
            *why = reason;
        return rc;
    };
    if (in_timer_ || module_depth_ > 0) {
        fault("insmod from inside a module");
        return -EINVAL;
    }
    auto m = std::make_unique<Module>();
    m->path = module_path(name_or_path);
    m->name = module_name(m->path);
    if (find(m->name)) {
        reason = "a module named " + m->name + " already exists";
        return refuse(-EEXIST);
    }
    std::vector<std::string> undefined;
    if (!code_->inspect(*m, undefined, reason))
        return refuse(std::ifstream(m->path) ? -ENOEXEC : -ENOENT);
    if (!version_matches(*m, reason))
        return refuse(-ENOEXEC);
    if (int rc = resolve_uses(*m, undefined, reason))
        return refuse(rc);
    if (!code_->place(*m, reason))
        return refuse(-ENOEXEC);
    m->id = ++module_seq_;
    modules_.push_back(std::move(m));
    if (int rc = start(*modules_.back(), reason))
        return refuse(rc);
    return 0;
}

int Kernel::rmmod(const std::string &name, std::string *why)
{
    auto refuse = [&](int rc, const std::string &reason) {
        if (why)
            *why = reason;
        return rc;
    };
    if (in_timer_ || module_depth_ > 0) {
        fault("rmmod from inside a module");
        return -EINVAL;
    }
    Module *m = find(name);
    if (!m)
        return refuse(-ENOENT, name + " is not loaded");
    for (auto &other : modules_)
        if (std::find(other->uses.begin(), other->uses.end(), name) != other->uses.end())
            return refuse(-EBUSY, name + " is used by " + other->name);
    if (code_->use_count(*m) != 0)
        return refuse(-EBUSY, name + " is in use");
    // Only a module that came up running is cleaned up.
    code_->set_flags(*m, code_->flags(*m) | MOD_DELETED);
    if (code_->flags(*m) & MOD_RUNNING) {
        if (m->cleanup) {
            Impl::Call call(*this, &init_task());
            code_->enter(Code::Entry::Cleanup, m->cleanup);
        }
        code_->set_flags(*m, code_->flags(*m) & ~MOD_RUNNING);
    }
    check_released(*m, "unload");
    drop(*m);
    return 0;
}

// Whatever a module registered must be gone once it is unloaded or its load
// failed.
void Kernel::check_released(Module &m, const char *when)
{
    for (auto &[record, timer] : pending_) {
        bool readable = timer.owner == 0 || find_id(timer.owner);
        if (timer.owner == m.id || (readable && m.contains(code_->timer(record).function)))
            fault(std::string("timer left armed by ") + when + " of " + m.name);
    }
    for (auto &[major, dev] : chrdevs_)
        if (dev->owner == m.id)
            fault("character major " + std::to_string(major) + " left registered by " + when + " of " +
                  m.name);
    for (auto &n : nodes_)
        if (n->owner == m.id)
            fault("devfs node " + n->node.name + " left registered by " + when + " of " + m.name);
    for (auto &[fd, f] : files_)
        if (f->owner == m.id)
            fault("file " + std::to_string(fd) + " still open at " + when + " of " + m.name);
}

void Kernel::drop(Module &m)
{
    auto it = std::find_if(modules_.begin(), modules_.end(), [&](auto &p) { return p.get() == &m; });
    std::unique_ptr<Module> gone = std::move(*it);
    modules_.erase(it);
    code_->remove(*gone);
}

bool Kernel::loaded(const std::string &name) const { return find(name) != nullptr; }

std::vector<std::string> Kernel::modules() const
{
    std::vector<std::string> names;
    for (auto &m : modules_)
        names.push_back(m->name);
    return names;
}

int Kernel::use_count(const std::string &name) const
{
    Module *m = find(name);
    return m ? code_->use_count(*m) : -1;
}

unsigned long Kernel::module_flags(const std::string &name) const
{
    Module *m = find(name);
    return m ? code_->flags(*m) : 0;
}

std::vector<std::string> Kernel::users(const std::string &name) const
{
    std::vector<std::string> out;
    for (auto &other : modules_)
        if (std::find(other->uses.begin(), other->uses.end(), name) != other->uses.end())
            out.push_back(other->name);
    return out;
}

std::vector<std::string> Kernel::exports(const std::string &name) const
{
    Module *m = find(name);
    return m ? m->exports : std::vector<std::string>{};
}

std::vector<std::string> Kernel::offered(const std::string &name) const
{
    Module *m = find(name);
    return m ? m->provides : std::vector<std::string>{};
}

std::vector<std::string> Kernel::tags(const std::string &name) const
{
    Module *m = find(name);
    return m ? m->tags : std::vector<std::string>{};
}

std::optional<uint32_t> Kernel::module_word(const std::string &module, const std::string &symbol)
{
    Module *m = find(module);
    uintptr_t at = m ? code_->symbol(*m, symbol) : 0;
    if (!at)
        return std::nullopt;
    return code_->read_word(at);
}

bool Kernel::set_module_word(const std::string &module, const std::string &symbol, uint32_t value)
{
    Module *m = find(module);
    uintptr_t at = m ? code_->symbol(*m, symbol) : 0;
    if (!at)
        return false;
    code_->write_word(at, value);
    return true;
}

bool Kernel::call(const std::string &module, const std::string &function)
{
    if (in_timer_ || module_depth_ > 0) {
        fault("call from inside a module");
        return false;
    }
    Module *m = find(module);
    if (!m)
        return false;
    uintptr_t fn = code_->symbol(*m, function);
    if (!fn || !callable(fn, "function"))
        return false;
    Impl::Call call(*this, &init_task());
    code_->enter(Code::Entry::Function, fn);
    return true;
}

// ---- clock and interrupts ----

std::optional<uint64_t> Kernel::next_timer() const
{
    if (timers_.empty())
        return std::nullopt;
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
        set_clock(std::max(now_, timers_.begin()->first.first));
        run_timers();
    }
    set_clock(tick);
}

void Kernel::run_timers()
{
    in_timer_ = true;
    while (!timers_.empty() && timers_.begin()->first.first <= now_) {
        uintptr_t record = timers_.begin()->second;
        timers_.erase(timers_.begin());
        Timer timer = pending_[record];
        pending_.erase(record);
        if (timer.owner && !find_id(timer.owner)) {
            fault("timer callback of a module that is not loaded");
            continue;
        }
        TimerFields fields = code_->timer(record);
        if (!callable(fields.function, "timer callback"))
            continue;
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
    read_irq_.emplace(address, std::move(irq));
}

size_t Kernel::count_in_log(const std::string &line) const
{
    return size_t(std::count(log_.begin(), log_.end(), line));
}

}  // namespace sim
