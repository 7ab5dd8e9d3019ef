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

    static void print(Kernel &k, const char *text);

    static void restart(Kernel &k, Restart::Kind kind);

    static void trace(Kernel &k, TraceEvent::Kind kind, uint32_t address, uint32_t value)
    {
        k.trace(kind, address, value);
    }

    static int register_chrdev(Kernel &k, unsigned major, const std::string &name, uintptr_t fops);

    static int unregister_chrdev(Kernel &k, unsigned major, const std::string &name);

    // A node's handle is a number of the kernel's own, never 0.
    static uint32_t devfs_register(Kernel &k, uintptr_t dir, const std::string &name, unsigned major,
                                   unsigned minor, unsigned mode, uintptr_t ops);

    static void devfs_unregister(Kernel &k, uintptr_t handle);

    static void add_timer(Kernel &k, uintptr_t t);

    static int del_timer(Kernel &k, uintptr_t t);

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

    // The address limit module code runs under: the task's, and outside a
    // task's call the user one. No task made that call, and the strict limit
    // keeps a module from counting on one that lets kernel addresses in.
    static uint32_t addr_limit(Kernel &k)
    {
        Task *task = current_task(k);
        return task ? task->addr_limit : k.user_limit_;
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

    static uint32_t reg_read(Kernel &k, uint32_t address);

    static void reg_write(Kernel &k, uint32_t address, uint32_t value);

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
