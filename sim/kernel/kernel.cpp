// The simulated kernel: module loader, virtual clock and timers, log, device
// registries, user-space calls, and the services the modules link against.
#include "kernel.hpp"

#include "elf.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

// The modules' own view of the kernel: record layouts and service prototypes.
#include "kernel.h"

#include <cerrno>

extern "C" {
unsigned int sim_reg_read(unsigned int address);
void sim_reg_write(unsigned int address, unsigned int value);
void sim_boot_entry(void);
}

// What the kernel hands to device operations.
struct inode {
    unsigned major, minor;
};
struct file {
    unsigned access;
};

namespace sim {

namespace {

Kernel *active = nullptr;

constexpr unsigned MAX_CHRDEV = 255;
constexpr int CAP_DAC_OVERRIDE = 1;
constexpr uint32_t BOOT_ENTRY_ADDRESS = 0xbe000000u;

// Symbols the kernel provides to modules. The sim_ entries stand in for what
// the board's headers do inline.
const char *const kernel_symbols[] = {
    "printk",
    "memset",
    "jiffies",
    "loops_per_jiffy",
    "register_chrdev",
    "unregister_chrdev",
    "devfs_register_chrdev",
    "devfs_unregister_chrdev",
    "devfs_register",
    "devfs_unregister",
    "add_timer",
    "del_timer",
    "machine_restart",
    "__this_module",
    "sim_irq_save",
    "sim_irq_restore",
    "sim_busy_wait",
    "sim_addr_limit",
    "sim_user_read32",
    "sim_user_write32",
    "sim_reg_read",
    "sim_reg_write",
    "sim_boot_entry",
};

// Run-time support the host build's instrumentation adds to every object.
const char *const instrumentation_prefixes[] = {"__asan_", "__ubsan_", "__sanitizer_", "__lsan_"};

bool kernel_symbol(const std::string &name)
{
    for (const char *s : kernel_symbols)
        if (name == s)
            return true;
    for (const char *p : instrumentation_prefixes)
        if (name.rfind(p, 0) == 0)
            return true;
    return false;
}

std::string module_name(const std::string &path)
{
    std::string base = path.substr(path.find_last_of('/') + 1);
    return base.substr(0, base.find('.'));
}

}  // namespace

static Kernel &running_kernel(const char *service)
{
    if (!active) {
        std::fprintf(stderr, "simulated kernel: %s called with no kernel running\n", service);
        std::abort();
    }
    return *active;
}

struct Kernel::Module {
    uint64_t id = 0;
    std::string name, path;
    void *handle = nullptr;
    struct module *record = nullptr;
    int (*init)() = nullptr;
    void (*cleanup)() = nullptr;
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
    std::vector<std::string> exports, tags, uses;

    bool contains(const void *p) const
    {
        auto a = reinterpret_cast<uintptr_t>(p);
        for (auto [start, end] : ranges)
            if (a >= start && a < end)
                return true;
        return false;
    }
};

struct Kernel::Chrdev {
    std::string name;
    const file_operations *fops;
    uint64_t owner;
};

struct Kernel::Node {
    DevfsNode node;
    const file_operations *ops;
    uint64_t owner;
};

struct Kernel::File {
    Task *task;
    const file_operations *fops;
    uint64_t owner;
    inode ino;
    file f;
};

// Everything the module-facing services do, with access to the kernel's state.
struct Kernel::Impl {
    // Marks a call into module code, and the task it runs for.
    struct Call {
        Kernel &k;
        Task *saved;
        Call(Kernel &kernel, Task *task) : k(kernel), saved(kernel.current_)
        {
            if (task)
                k.current_ = task;
            ++k.module_depth_;
        }
        ~Call()
        {
            --k.module_depth_;
            k.current_ = saved;
        }
    };

    static void print(Kernel &k, const char *text)
    {
        k.partial_ += text;
        size_t nl;
        while ((nl = k.partial_.find('\n')) != std::string::npos) {
            k.log_.push_back(k.partial_.substr(0, nl + 1));
            k.partial_.erase(0, nl + 1);
            if (k.on_log_)
                k.on_log_(k.log_.back());
        }
    }

    static void restart(Kernel &k, Restart::Kind kind)
    {
        k.restarts_.push_back({kind, k.now_, k.jiffies()});
        if (k.on_restart_)
            k.on_restart_(k.restarts_.back());
    }

    static void trace(Kernel &k, TraceEvent::Kind kind, uint32_t address, uint32_t value)
    {
        k.trace(kind, address, value);
    }

    static int register_chrdev(Kernel &k, unsigned major, const char *name, const file_operations *fops)
    {
        if (major == 0) {
            // A free major is handed out from the top down.
            for (unsigned m = MAX_CHRDEV - 1; m > 0; --m)
                if (!k.chrdevs_.count(m)) {
                    int rc = register_chrdev(k, m, name, fops);
                    return rc == 0 ? int(m) : rc;
                }
            return -EBUSY;
        }
        if (major >= MAX_CHRDEV)
            return -EINVAL;
        if (k.chrdevs_.count(major))
            return -EBUSY;
        Module *owner = k.owner_of(fops);
        k.chrdevs_[major] = std::make_unique<Chrdev>(Chrdev{name, fops, owner ? owner->id : 0});
        return 0;
    }

    static int unregister_chrdev(Kernel &k, unsigned major, const char *name)
    {
        auto it = k.chrdevs_.find(major);
        if (it == k.chrdevs_.end() || it->second->name != name)
            return -EINVAL;
        k.chrdevs_.erase(it);
        return 0;
    }

    static void *devfs_register(Kernel &k, void *dir, const char *name, unsigned major, unsigned minor,
                                unsigned mode, void *ops)
    {
        // Only the root directory exists, and a name is taken once.
        if (dir)
            return nullptr;
        for (auto &n : k.nodes_)
            if (n->node.name == name)
                return nullptr;
        auto *fops = static_cast<const file_operations *>(ops);
        Module *owner = k.owner_of(ops);
        k.nodes_.push_back(
            std::make_unique<Node>(Node{{name, major, minor, mode}, fops, owner ? owner->id : 0}));
        return k.nodes_.back().get();
    }

    static void devfs_unregister(Kernel &k, void *handle)
    {
        if (!handle)
            return;
        auto it = std::find_if(k.nodes_.begin(), k.nodes_.end(), [&](auto &n) { return n.get() == handle; });
        if (it == k.nodes_.end()) {
            k.fault("devfs_unregister of a node that does not exist");
            return;
        }
        k.nodes_.erase(it);
    }

    static void add_timer(Kernel &k, timer_list *t)
    {
        if (k.pending_.count(t)) {
            k.fault("timer added while already pending");
            return;
        }
        if (!k.callable(reinterpret_cast<const void *>(t->function), "timer callback"))
            return;
        // Expiries compare by their signed distance from now, as the kernel's
        // time_after does; one already reached fires at the next tick, or in
        // the run under way when added from a timer.
        int32_t ahead = int32_t(t->expires - k.jiffies());
        uint64_t due = ahead > 0 ? k.now_ + uint64_t(ahead) : (k.in_timer_ ? k.now_ : k.now_ + 1);
        Module *owner = k.owner_of(t);
        Timer timer{t, due, ++k.timer_seq_, owner ? owner->id : 0};
        k.pending_[t] = timer;
        k.timers_[{due, timer.seq}] = t;
    }

    static int del_timer(Kernel &k, timer_list *t)
    {
        auto it = k.pending_.find(t);
        if (it == k.pending_.end())
            return 0;
        k.timers_.erase({it->second.due, it->second.seq});
        k.pending_.erase(it);
        return 1;
    }

    static unsigned long irq_save(Kernel &k)
    {
        unsigned long was = k.irqs_enabled_ ? 1 : 0;
        k.trace(TraceEvent::Kind::IrqSave, 0, uint32_t(was));
        k.irqs_enabled_ = false;
        return was;
    }

    static void irq_restore(Kernel &k, unsigned long flags)
    {
        k.trace(TraceEvent::Kind::IrqRestore, 0, uint32_t(flags & 1));
        k.irqs_enabled_ = flags & 1;
        if (k.irqs_enabled_ && k.pending_irq_) {
            auto irq = std::move(k.pending_irq_);
            k.pending_irq_ = nullptr;
            irq();
        }
    }

    static uint32_t reg_read(Kernel &k, uint32_t address)
    {
        if (!k.gpio_.known(address)) {
            k.fault("read of an unknown register");
            return 0;
        }
        uint32_t value = k.gpio_.read(address);
        k.trace(TraceEvent::Kind::Read, address, value);
        // An interrupt asked for at this read comes once the load is done,
        // before whatever write the module makes next.
        if (k.read_irq_ && k.read_irq_->first == address && !k.in_timer_) {
            auto irq = std::move(k.read_irq_->second);
            k.read_irq_.reset();
            if (k.irqs_enabled_)
                irq();
            else
                k.pending_irq_ = std::move(irq);
        }
        return value;
    }

    static void reg_write(Kernel &k, uint32_t address, uint32_t value)
    {
        if (!k.gpio_.known(address)) {
            k.fault("write of an unknown register");
            return;
        }
        k.gpio_.write(address, value);
        k.trace(TraceEvent::Kind::Write, address, value);
    }

    // The task a module's call into the kernel is made for.
    static Task *caller(Kernel &k, const char *what)
    {
        if (k.in_timer_ || !k.current_ || k.module_depth_ == 0) {
            k.fault(std::string(what) + " outside a call from a task");
            return nullptr;
        }
        return k.current_;
    }
};

Kernel::Kernel(std::string module_dir, uint32_t start_jiffies) : module_dir_(std::move(module_dir))
{
    if (active) {
        std::fprintf(stderr, "simulated kernel: only one kernel may run at a time\n");
        std::abort();
    }
    active = this;
    reset(start_jiffies);
}

Kernel::~Kernel()
{
    reset(0);
    active = nullptr;
}

std::string Kernel::default_module_dir()
{
#ifdef SIM_MODULE_DIR
    return SIM_MODULE_DIR;
#else
    return ".";
#endif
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
        dlclose(modules_.back()->handle);
        modules_.pop_back();
    }
    tasks_.clear();
    tasks_.push_back(std::make_unique<Task>());
    current_ = nullptr;
    read_irq_.reset();
    pending_irq_ = nullptr;
    irqs_enabled_ = true;
    log_.clear();
    partial_.clear();
    restarts_.clear();
    trace_.clear();
    gpio_.power_on();
    start_jiffies_ = start_jiffies;
    now_ = 0;
    ::jiffies = start_jiffies;
}

uint32_t Kernel::jiffies() const { return uint32_t(start_jiffies_ + now_); }

void Kernel::set_loops_per_jiffy(uint32_t loops) { ::loops_per_jiffy = loops; }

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

Kernel::Module *Kernel::owner_of(const void *address) const
{
    for (auto &m : modules_)
        if (m->contains(address))
            return m.get();
    return nullptr;
}

bool Kernel::callable(const void *function, const char *what)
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

int Kernel::insmod(const std::string &name_or_path, std::string *why)
{
    auto refuse = [&](int rc, const std::string &reason) {
        if (why)
            *why = reason;
        return rc;
    };
    if (in_timer_ || module_depth_ > 0) {
        fault("insmod from inside a module");
        return -EINVAL;
    }
    std::string path =
        name_or_path.find('/') != std::string::npos ? name_or_path : module_dir_ + "/" + name_or_path + ".so";
    std::string name = module_name(path);
    if (find(name))
        return refuse(-EEXIST, "a module named " + name + " already exists");

    ElfInfo info;
    std::string error;
    if (!read_elf(path, info, error))
        return refuse(-ENOENT, error);
    std::vector<std::string> uses;
    for (const std::string &sym : info.undefined) {
        if (kernel_symbol(sym))
            continue;
        auto provider = std::find_if(modules_.begin(), modules_.end(), [&](auto &m) {
            return std::find(m->exports.begin(), m->exports.end(), sym) != m->exports.end();
        });
        if (provider == modules_.end())
            return refuse(-ENOEXEC, path + ": unresolved symbol " + sym);
        if (std::find(uses.begin(), uses.end(), (*provider)->name) == uses.end())
            uses.push_back((*provider)->name);
    }

    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle)
        return refuse(-ENOEXEC, dlerror());
    for (auto &m : modules_)
        if (m->handle == handle) {
            dlclose(handle);
            return refuse(-EEXIST, path + " is already loaded as " + m->name);
        }

    auto m = std::make_unique<Module>();
    m->id = ++module_seq_;
    m->name = name;
    m->path = path;
    m->handle = handle;
    m->uses = uses;
    m->tags = info.tags;
    m->init = reinterpret_cast<int (*)()>(dlsym(handle, "init_module"));
    m->cleanup = reinterpret_cast<void (*)()>(dlsym(handle, "cleanup_module"));
    m->record = static_cast<struct module *>(dlsym(handle, "__this_module"));
    link_map *map = nullptr;
    if (!m->init || !m->record || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) {
        dlclose(handle);
        return refuse(-ENOEXEC, path + ": no init_module or module record");
    }
    uintptr_t base = map->l_addr;
    unsigned long size = 0;
    for (auto [start, length] : info.segments) {
        m->ranges.emplace_back(base + start, base + start + length);
        size += length;
    }
    if (info.ksymtab_size) {
        auto *table = reinterpret_cast<const module_symbol *>(base + info.ksymtab_address);
        for (size_t i = 0; i < info.ksymtab_size / sizeof(module_symbol); ++i)
            m->exports.emplace_back(table[i].name);
    }
    struct module *record = m->record;
    record->size_of_struct = sizeof(struct module);
    record->name = m->name.c_str();
    record->size = size;
    record->usecount = 0;
    record->flags = 0;

    modules_.push_back(std::move(m));
    Module &mod = *modules_.back();
    int rc;
    {
        Impl::Call call(*this, &init_task());
        rc = mod.init();
    }
    if (rc != 0) {
        check_released(mod, "failed load");
        drop(mod);
        return refuse(rc > 0 ? -EBUSY : rc, name + ": init_module returned " + std::to_string(rc));
    }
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
    if (m->record->usecount != 0)
        return refuse(-EBUSY, name + " is in use");
    if (m->cleanup) {
        Impl::Call call(*this, &init_task());
        m->cleanup();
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
        if (timer.owner == m.id || (readable && m.contains(reinterpret_cast<const void *>(
                                                    static_cast<const timer_list *>(record)->function))))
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
    void *handle = m.handle;
    modules_.erase(std::find_if(modules_.begin(), modules_.end(), [&](auto &p) { return p.get() == &m; }));
    dlclose(handle);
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
    return m ? m->record->usecount : -1;
}

unsigned long Kernel::module_flags(const std::string &name) const
{
    Module *m = find(name);
    return m ? m->record->flags : 0;
}

std::vector<std::string> Kernel::exports(const std::string &name) const
{
    Module *m = find(name);
    return m ? m->exports : std::vector<std::string>{};
}

std::vector<std::string> Kernel::tags(const std::string &name) const
{
    Module *m = find(name);
    return m ? m->tags : std::vector<std::string>{};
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
    auto *fn = reinterpret_cast<void (*)()>(dlsym(m->handle, function.c_str()));
    if (!fn || !callable(reinterpret_cast<const void *>(fn), "function"))
        return false;
    Impl::Call call(*this, &init_task());
    fn();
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
        now_ = std::max(now_, timers_.begin()->first.first);
        ::jiffies = jiffies();
        run_timers();
    }
    now_ = tick;
    ::jiffies = jiffies();
}

void Kernel::run_timers()
{
    in_timer_ = true;
    while (!timers_.empty() && timers_.begin()->first.first <= now_) {
        void *record = timers_.begin()->second;
        timers_.erase(timers_.begin());
        Timer timer = pending_[record];
        pending_.erase(record);
        if (timer.owner && !find_id(timer.owner)) {
            fault("timer callback of a module that is not loaded");
            continue;
        }
        auto *t = static_cast<timer_list *>(record);
        if (!callable(reinterpret_cast<const void *>(t->function), "timer callback"))
            continue;
        Impl::Call call(*this, nullptr);
        t->function(t->data);
    }
    in_timer_ = false;
}

void Kernel::interrupt_on_next_read(uint32_t address, std::function<void()> irq)
{
    read_irq_.emplace(address, std::move(irq));
}

size_t Kernel::count_in_log(const std::string &line) const
{
    return size_t(std::count(log_.begin(), log_.end(), line));
}

// ---- user space ----

Task &Kernel::new_task(uint32_t uid, uint32_t gid, uint64_t caps)
{
    tasks_.push_back(std::make_unique<Task>());
    Task &t = *tasks_.back();
    t.uid = uid;
    t.gid = gid;
    t.caps = caps;
    return t;
}

int Kernel::open(Task &task, const std::string &name, unsigned access)
{
    auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](auto &n) { return n->node.name == name; });
    if (it == nodes_.end())
        return -ENOENT;
    const Node &n = **it;
    // Every node belongs to root:root.
    if (!(task.caps & (1ull << CAP_DAC_OVERRIDE))) {
        unsigned bits = task.uid == 0 ? n.node.mode >> 6 : task.gid == 0 ? n.node.mode >> 3 : n.node.mode;
        unsigned need = (access & MAY_READ ? 4u : 0u) | (access & MAY_WRITE ? 2u : 0u);
        if ((bits & need) != need)
            return -EACCES;
    }
    return open_file(task, n.node.major, n.node.minor, n.ops, access);
}

int Kernel::open(Task &task, unsigned major, unsigned minor, unsigned access)
{
    auto it = chrdevs_.find(major);
    if (it == chrdevs_.end())
        return -ENODEV;
    return open_file(task, major, minor, it->second->fops, access);
}

int Kernel::open_file(Task &task, unsigned major, unsigned minor, const void *ops, unsigned access)
{
    if (in_timer_ || module_depth_ > 0) {
        fault("open from inside a module");
        return -EINVAL;
    }
    if (!ops)
        return -ENODEV;
    if (!callable(ops, "file operations"))
        return -ENODEV;
    auto *fops = static_cast<const file_operations *>(ops);
    auto f = std::make_unique<File>(File{&task, fops, owner_of(ops)->id, {major, minor}, {access}});
    if (fops->open) {
        if (!callable(reinterpret_cast<const void *>(fops->open), "open"))
            return -ENODEV;
        Impl::Call call(*this, &task);
        int rc = fops->open(&f->ino, &f->f);
        if (rc)
            return rc;
    }
    int fd = next_fd_++;
    files_[fd] = std::move(f);
    return fd;
}

int Kernel::ioctl(int fd, uint32_t cmd, uint32_t arg)
{
    if (in_timer_ || module_depth_ > 0) {
        fault("ioctl from inside a module");
        return -EINVAL;
    }
    auto it = files_.find(fd);
    if (it == files_.end())
        return -EBADF;
    File &f = *it->second;
    if (!find_id(f.owner)) {
        fault("ioctl on a device of a module that is not loaded");
        return -ENODEV;
    }
    if (!f.fops->ioctl)
        return -ENOTTY;
    if (!callable(reinterpret_cast<const void *>(f.fops->ioctl), "ioctl"))
        return -ENODEV;
    Impl::Call call(*this, f.task);
    return f.fops->ioctl(&f.ino, &f.f, cmd, arg);
}

int Kernel::close(int fd)
{
    if (in_timer_ || module_depth_ > 0) {
        fault("close from inside a module");
        return -EINVAL;
    }
    auto it = files_.find(fd);
    if (it == files_.end())
        return -EBADF;
    std::unique_ptr<File> f = std::move(it->second);
    files_.erase(it);
    if (!find_id(f->owner)) {
        fault("release on a device of a module that is not loaded");
        return 0;
    }
    if (f->fops->release && callable(reinterpret_cast<const void *>(f->fops->release), "release")) {
        Impl::Call call(*this, f->task);
        f->fops->release(&f->ino, &f->f);
    }
    return 0;
}

std::optional<unsigned> Kernel::chrdev_major(const std::string &name) const
{
    for (auto &[major, dev] : chrdevs_)
        if (dev->name == name)
            return major;
    return std::nullopt;
}

std::optional<std::string> Kernel::chrdev_name(unsigned major) const
{
    auto it = chrdevs_.find(major);
    if (it == chrdevs_.end())
        return std::nullopt;
    return it->second->name;
}

std::vector<DevfsNode> Kernel::devfs_nodes() const
{
    std::vector<DevfsNode> nodes;
    for (auto &n : nodes_)
        nodes.push_back(n->node);
    return nodes;
}

int Kernel::reserve_chrdev(unsigned major, const std::string &name)
{
    return Impl::register_chrdev(*this, major, name.c_str(), nullptr);
}

bool Kernel::reserve_node(const std::string &name, unsigned major, unsigned minor, unsigned mode)
{
    return Impl::devfs_register(*this, nullptr, name.c_str(), major, minor, mode, nullptr) != nullptr;
}

}  // namespace sim

// ---- the services modules link against ----

using sim::Kernel;
using sim::running_kernel;
using sim::TraceEvent;

extern "C" {

volatile unsigned int jiffies = 0;
// About 200 million busy-wait rounds a second.
unsigned int loops_per_jiffy = 1000000;

int printk(const char *fmt, ...)
{
    Kernel &k = running_kernel("printk");
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    Kernel::Impl::print(k, text.c_str());
    return n;
}

int register_chrdev(unsigned int major, const char *name, struct file_operations *fops)
{
    return Kernel::Impl::register_chrdev(running_kernel("register_chrdev"), major, name, fops);
}

int unregister_chrdev(unsigned int major, const char *name)
{
    return Kernel::Impl::unregister_chrdev(running_kernel("unregister_chrdev"), major, name);
}

int devfs_register_chrdev(unsigned int major, const char *name, struct file_operations *fops)
{
    return Kernel::Impl::register_chrdev(running_kernel("devfs_register_chrdev"), major, name, fops);
}

int devfs_unregister_chrdev(unsigned int major, const char *name)
{
    return Kernel::Impl::unregister_chrdev(running_kernel("devfs_unregister_chrdev"), major, name);
}

devfs_handle_t devfs_register(devfs_handle_t dir, const char *name, unsigned int flags, unsigned int major,
                              unsigned int minor, unsigned int mode, void *ops, void *info)
{
    return Kernel::Impl::devfs_register(running_kernel("devfs_register"), dir, name, major, minor, mode, ops);
}

void devfs_unregister(devfs_handle_t handle)
{
    Kernel::Impl::devfs_unregister(running_kernel("devfs_unregister"), handle);
}

void add_timer(struct timer_list *timer) { Kernel::Impl::add_timer(running_kernel("add_timer"), timer); }

int del_timer(struct timer_list *timer)
{
    return Kernel::Impl::del_timer(running_kernel("del_timer"), timer);
}

void machine_restart(char *command)
{
    Kernel::Impl::restart(running_kernel("machine_restart"), sim::Restart::Kind::MachineRestart);
}

unsigned long sim_irq_save(void) { return Kernel::Impl::irq_save(running_kernel("interrupt masking")); }

void sim_irq_restore(unsigned long flags)
{
    Kernel::Impl::irq_restore(running_kernel("interrupt masking"), flags);
}

void sim_busy_wait(unsigned int rounds)
{
    Kernel::Impl::trace(running_kernel("busy-wait"), TraceEvent::Kind::Wait, 0, rounds);
}

unsigned int sim_addr_limit(void)
{
    Kernel &k = running_kernel("address limit");
    sim::Task *task = Kernel::Impl::caller(k, "address limit");
    return task ? task->addr_limit : sim::USER_DS;
}

int sim_user_read32(unsigned int address, unsigned int *value)
{
    Kernel &k = running_kernel("caller memory");
    sim::Task *task = Kernel::Impl::caller(k, "caller memory read");
    uint32_t v = 0;
    if (!task || !task->memory.read32(address, v))
        return -EFAULT;
    *value = v;
    return 0;
}

int sim_user_write32(unsigned int address, unsigned int value)
{
    Kernel &k = running_kernel("caller memory");
    sim::Task *task = Kernel::Impl::caller(k, "caller memory write");
    if (!task || !task->memory.write32(address, value))
        return -EFAULT;
    return 0;
}

unsigned int sim_reg_read(unsigned int address)
{
    return Kernel::Impl::reg_read(running_kernel("register read"), address);
}

void sim_reg_write(unsigned int address, unsigned int value)
{
    Kernel::Impl::reg_write(running_kernel("register write"), address, value);
}

void sim_boot_entry(void)
{
    Kernel &k = running_kernel("boot entry");
    Kernel::Impl::trace(k, TraceEvent::Kind::BootEntry, sim::BOOT_ENTRY_ADDRESS, 0);
    Kernel::Impl::restart(k, sim::Restart::Kind::BootEntry);
}
}
