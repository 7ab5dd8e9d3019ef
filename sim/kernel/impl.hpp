// Inside the simulated kernel: its device records and what the services the
// modules call do to its state, shared by both flavours of module code.
#pragma once

#include "code.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>

// What the kernel hands to device operations.
struct inode {
    unsigned major, minor;
};
struct file {
    unsigned access;
};

namespace sim {

constexpr unsigned MAX_CHRDEV = 255;

// The kernel that module code calls into.
Kernel &running_kernel(const char *service);

struct Kernel::Chrdev {
    std::string name;
    uintptr_t fops;
    uint64_t owner;
};

struct Kernel::Node {
    DevfsNode node;
    uintptr_t ops;
    uint64_t owner;
    uint32_t handle;
};

struct Kernel::File {
    Task *task;
    uintptr_t fops;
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

    static int register_chrdev(Kernel &k, unsigned major, const std::string &name, uintptr_t fops)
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

    static int unregister_chrdev(Kernel &k, unsigned major, const std::string &name)
    {
        auto it = k.chrdevs_.find(major);
        if (it == k.chrdevs_.end() || it->second->name != name)
            return -EINVAL;
        k.chrdevs_.erase(it);
        return 0;
    }

    // A node's handle is a number of the kernel's own, never 0.
    static uint32_t devfs_register(Kernel &k, uintptr_t dir, const std::string &name, unsigned major,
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

    static void devfs_unregister(Kernel &k, uintptr_t handle)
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

    static void add_timer(Kernel &k, uintptr_t t)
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

    static int del_timer(Kernel &k, uintptr_t t)
    {
        auto it = k.pending_.find(t);
        if (it == k.pending_.end())
            return 0;
        k.timers_.erase({it->second.due, it->second.seq});
        k.pending_.erase(it);
        return 1;
    }

    // Interrupt masking as the module code does it: the state before, and
    // the state put back.
    static void irq_saved(Kernel &k, bool was)
    {
        k.trace(TraceEvent::Kind::IrqSave, 0, was ? 1 : 0);
        k.code_->set_irqs_enabled(false);
    }

    static void irq_restored(Kernel &k, bool enabled)
    {
        k.trace(TraceEvent::Kind::IrqRestore, 0, enabled ? 1 : 0);
        k.code_->set_irqs_enabled(enabled);
        if (enabled && k.pending_irq_) {
            auto irq = std::move(k.pending_irq_);
            k.pending_irq_ = nullptr;
            k.code_->interrupt(std::move(irq));
        }
    }

    static void busy_wait(Kernel &k, uint32_t rounds) { k.trace(TraceEvent::Kind::Wait, 0, rounds); }

    static void boot_entry(Kernel &k)
    {
        k.trace(TraceEvent::Kind::BootEntry, BOOT_ENTRY, 0);
        restart(k, Restart::Kind::BootEntry);
    }

    // The task a call into module code is made for; none in timer context.
    static Task *current_task(Kernel &k)
    {
        return k.in_timer_ || k.module_depth_ == 0 ? nullptr : k.current_;
    }

    static bool irqs_enabled(Kernel &k) { return k.code_->irqs_enabled(); }

    static void oops(Kernel &k, const std::string &what) { k.fault(what); }
    static bool stop_requested(Kernel &k) { return k.on_stop_request_ && k.on_stop_request_(); }
    static std::string module_at(Kernel &k, uintptr_t address)
    {
        Module *m = k.owner_of(address);
        return m ? m->name : std::string();
    }

    // The loaded module that provides a symbol to those loaded after it.
    static Module *provider(Kernel &k, const std::string &symbol)
    {
        for (auto &m : k.modules_)
            if (std::find(m->provides.begin(), m->provides.end(), symbol) != m->provides.end())
                return m.get();
        return nullptr;
    }

    static size_t loaded_modules(Kernel &k) { return k.modules_.size(); }
    // The memory the loaded modules take, lowest first.
    static std::vector<std::pair<uintptr_t, uintptr_t>> module_ranges(Kernel &k)
    {
        std::vector<std::pair<uintptr_t, uintptr_t>> out;
        for (auto &m : k.modules_)
            out.insert(out.end(), m->ranges.begin(), m->ranges.end());
        std::sort(out.begin(), out.end());
        return out;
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
            if (k.code_->irqs_enabled())
                k.code_->interrupt(std::move(irq));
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

}  // namespace sim
