// The services the board's kernel offers modules, and what module code does
// to the kernel's state and the board's registers through them.
#include "services.hpp"

namespace sim {

// ---- the services, with their arguments as the caller passed them ----

uintptr_t run_printk(Kernel &k, ServiceCall &c)
{
    std::string text = c.formatted(0);
    Kernel::Impl::print(k, text.c_str());
    return text.size();
}

uintptr_t run_memset(Kernel &, ServiceCall &c)
{
    c.fill(c.arg(0), uint8_t(c.arg(1)), uint32_t(c.arg(2)));
    return c.arg(0);
}

uintptr_t run_register_chrdev(Kernel &k, ServiceCall &c)
{
    return uint32_t(Kernel::Impl::register_chrdev(k, unsigned(c.arg(0)), c.text(1), c.arg(2)));
}

uintptr_t run_unregister_chrdev(Kernel &k, ServiceCall &c)
{
    return uint32_t(Kernel::Impl::unregister_chrdev(k, unsigned(c.arg(0)), c.text(1)));
}

// The device file system's registration of a character device is the
// kernel's own, with the same arguments.
uintptr_t run_devfs_register_chrdev(Kernel &k, ServiceCall &c) { return run_register_chrdev(k, c); }

uintptr_t run_devfs_unregister_chrdev(Kernel &k, ServiceCall &c) { return run_unregister_chrdev(k, c); }

// (dir, name, flags, major, minor, mode, ops, info)
uintptr_t run_devfs_register(Kernel &k, ServiceCall &c)
{
    return Kernel::Impl::devfs_register(k, c.arg(0), c.text(1), unsigned(c.arg(3)), unsigned(c.arg(4)),
                                        unsigned(c.arg(5)), c.arg(6));
}

uintptr_t run_devfs_unregister(Kernel &k, ServiceCall &c)
{
    Kernel::Impl::devfs_unregister(k, c.arg(0));
    return 0;
}

uintptr_t run_add_timer(Kernel &k, ServiceCall &c)
{
    Kernel::Impl::add_timer(k, c.arg(0));
    return 0;
}

uintptr_t run_del_timer(Kernel &k, ServiceCall &c) { return uint32_t(Kernel::Impl::del_timer(k, c.arg(0))); }

uintptr_t run_machine_restart(Kernel &k, ServiceCall &)
{
    Kernel::Impl::restart(k, Restart::Kind::MachineRestart);
    return 0;
}

// ---- what they do to the kernel ----

void Kernel::Impl::print(Kernel &k, const char *text)
{
    k.partial_ += text;
    size_t nl;
    while ((nl = k.partial_.find('\n')) != std::string::npos) {
        k.log_.push_back(k.partial_.substr(0, nl + 1));
        k.partial_.erase(0, nl + 1);
        k.log_bytes_ += nl + 1;
        size_t drop = 0;
        for (; k.log_limit_ && k.log_bytes_ > k.log_limit_ && drop + 1 < k.log_.size(); ++drop)
            k.log_bytes_ -= k.log_[drop].size();
        k.log_.erase(k.log_.begin(), k.log_.begin() + long(drop));
        k.log_dropped_ += drop;
        if (k.on_log_)
            k.on_log_(k.log_.back());
    }
}

void Kernel::print(const std::string &text) { Impl::print(*this, text.c_str()); }

void Kernel::Impl::restart(Kernel &k, Restart::Kind kind)
{
    k.restarts_.push_back({kind, k.now_, k.jiffies()});
    if (k.on_restart_)
        k.on_restart_(k.restarts_.back());
}

int Kernel::Impl::register_chrdev(Kernel &k, unsigned major, const std::string &name, uintptr_t fops)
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

int Kernel::Impl::unregister_chrdev(Kernel &k, unsigned major, const std::string &name)
{
    auto it = k.chrdevs_.find(major);
    if (it == k.chrdevs_.end() || it->second->name != name)
        return -EINVAL;
    k.chrdevs_.erase(it);
    return 0;
}

// A node's handle is a number of the kernel's own, never 0.
uint32_t Kernel::Impl::devfs_register(Kernel &k, uintptr_t dir, const std::string &name, unsigned major,
                                   unsigned minor, unsigned mode, uintptr_t ops)
{
    // Only the root directory exists, and a name is taken once.
    if (dir)
        return 0;
    for (auto &n : k.nodes_)
        if (n->node.name == name)
            return 0;
    Module *owner = k.owner_of(ops);
    uint32_t handle = 0xde000000u | (++k.node_seq_ & 0xffffffu);
    k.nodes_.push_back(
        std::make_unique<Node>(Node{{name, major, minor, mode}, ops, owner ? owner->id : 0, handle}));
    return handle;
}

void Kernel::Impl::devfs_unregister(Kernel &k, uintptr_t handle)
{
    if (!handle)
        return;
    auto it = std::find_if(k.nodes_.begin(), k.nodes_.end(),
                           [&](auto &n) { return uintptr_t(n->handle) == handle; });
    if (it == k.nodes_.end()) {
        k.fault("devfs_unregister of a node that does not exist");
        return;
    }
    k.nodes_.erase(it);
}

void Kernel::Impl::add_timer(Kernel &k, uintptr_t t)
{
    if (k.pending_.count(t)) {
        k.fault("timer added while already pending");
        return;
    }
    TimerFields fields = k.code_->timer(t);
    if (!k.callable(fields.function, "timer callback"))
        return;
    // Expiries compare by their signed distance from now, as the kernel's
    // time_after does; one already reached fires at the next tick, or in
    // the run under way when added from a timer.
    int32_t ahead = int32_t(fields.expires - k.jiffies());
    uint64_t due = ahead > 0 ? k.now_ + uint64_t(ahead) : (k.in_timer_ ? k.now_ : k.now_ + 1);
    Module *owner = k.owner_of(t);
    Timer timer{t, due, ++k.timer_seq_, owner ? owner->id : 0};
    k.pending_[t] = timer;
    k.timers_[{due, timer.seq}] = t;
}

int Kernel::Impl::del_timer(Kernel &k, uintptr_t t)
{
    auto it = k.pending_.find(t);
    if (it == k.pending_.end())
        return 0;
    k.timers_.erase({it->second.due, it->second.seq});
    k.pending_.erase(it);
    return 1;
}

uint32_t Kernel::Impl::reg_read(Kernel &k, uint32_t address)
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
        if (k.code_->irqs_enabled())
            k.code_->interrupt(std::move(irq));
        else
            k.pending_irq_ = std::move(irq);
    }
    return value;
}

void Kernel::Impl::reg_write(Kernel &k, uint32_t address, uint32_t value)
{
    if (!k.gpio_.known(address)) {
        k.fault("write of an unknown register");
        return;
    }
    k.gpio_.write(address, value);
    k.trace(TraceEvent::Kind::Write, address, value);
}

}  // namespace sim
