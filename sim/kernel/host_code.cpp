// Host flavour: modules built as shared objects for this machine, loaded with
// the dynamic loader, and the kernel services they link against.
#include "elf.hpp"
#include "services.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <set>

// The modules' own view of the kernel: record layouts and service prototypes.
#include "kernel.h"

extern "C" {
unsigned int sim_reg_read(unsigned int address);
void sim_reg_write(unsigned int address, unsigned int value);
void sim_boot_entry(void);
}

namespace sim {

namespace {

// What the board's headers do inline, called as functions on this machine.
const char *const inline_stand_ins[] = {
    "sim_irq_save",     "sim_irq_restore", "sim_busy_wait", "sim_addr_limit", "sim_user_read32",
    "sim_user_write32", "sim_reg_read",    "sim_reg_write", "sim_boot_entry",
};

// Run-time support the host build's instrumentation adds to every object.
const char *const instrumentation_prefixes[] = {"__asan_", "__ubsan_", "__sanitizer_", "__lsan_"};

class HostCode : public Kernel::Code {
public:
    HostCode() = default;

    bool inspect(Kernel::Module &m, std::vector<std::string> &undefined, std::string &why) override
    {
        if (!read_elf(m.path, info_, why))
            return false;
        m.tags = info_.tags;
        undefined = info_.undefined;
        return true;
    }

    bool place(Kernel::Module &m, std::string &why) override
    {
        void *handle = dlopen(m.path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!handle) {
            why = dlerror();
            return false;
        }
        if (handles_.count(handle)) {
            dlclose(handle);
            why = m.path + " is already loaded";
            return false;
        }
        link_map *map = nullptr;
        auto init = dlsym(handle, "init_module");
        auto record = static_cast<struct module *>(dlsym(handle, "__this_module"));
        if (!init || !record || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) {
            dlclose(handle);
            why = m.path + ": no init_module or module record";
            return false;
        }
        handles_.insert(handle);
        m.handle = handle;
        m.init = uintptr_t(init);
        m.cleanup = uintptr_t(dlsym(handle, "cleanup_module"));
        m.record = uintptr_t(record);
        uintptr_t base = map->l_addr;
        unsigned long size = 0;
        for (auto [start, length] : info_.segments) {
            m.ranges.emplace_back(base + start, base + start + length);
            size += length;
        }
        if (info_.ksymtab_size) {
            auto *table = reinterpret_cast<const module_symbol *>(base + info_.ksymtab_address);
            for (size_t i = 0; i < info_.ksymtab_size / sizeof(module_symbol); ++i)
                m.exports.emplace_back(table[i].name);
        }
        m.provides = info_.ksymtab_size ? m.exports : info_.defined;
        record->size_of_struct = sizeof(struct module);
        record->name = m.name.c_str();
        record->size = size;
        record->usecount = 0;
        record->flags = 0;
        return true;
    }

    void remove(Kernel::Module &m) override
    {
        if (m.handle) {
            handles_.erase(m.handle);
            dlclose(m.handle);
            m.handle = nullptr;
        }
    }

    uintptr_t symbol(Kernel::Module &m, const std::string &name) override
    {
        return uintptr_t(dlsym(m.handle, name.c_str()));
    }

    bool kernel_symbol(const std::string &name) const override
    {
        if (is_kernel_service(name) || named_in(name, kernel_data) || named_in(name, inline_stand_ins))
            return true;
        for (const char *p : instrumentation_prefixes)
            if (name.rfind(p, 0) == 0)
                return true;
        return false;
    }

    int enter(Entry entry, uintptr_t fn, uintptr_t a, uintptr_t b, uint32_t cmd, uint32_t arg) override
    {
        auto *ino = reinterpret_cast<inode *>(a);
        auto *f = reinterpret_cast<file *>(b);
        switch (entry) {
        case Entry::Init:
            return reinterpret_cast<int (*)()>(fn)();
        case Entry::Cleanup:
        case Entry::Function:
            reinterpret_cast<void (*)()>(fn)();
            return 0;
        case Entry::Timer:
            reinterpret_cast<void (*)(unsigned long)>(fn)(a);
            return 0;
        case Entry::Open:
        case Entry::Release:
            return reinterpret_cast<int (*)(inode *, file *)>(fn)(ino, f);
        case Entry::Ioctl:
            return reinterpret_cast<int (*)(inode *, file *, unsigned, unsigned long)>(fn)(ino, f, cmd, arg);
        }
        return 0;
    }

    uint32_t read_word(uintptr_t address) override { return *reinterpret_cast<const uint32_t *>(address); }
    void write_word(uintptr_t address, uint32_t value) override
    {
        *reinterpret_cast<uint32_t *>(address) = value;
    }

    TimerFields timer(uintptr_t record) override
    {
        auto *t = reinterpret_cast<const timer_list *>(record);
        return {t->expires, uintptr_t(t->function), t->data};
    }

    FopsFields fops(uintptr_t table) override
    {
        auto *f = reinterpret_cast<const file_operations *>(table);
        return {uintptr_t(f->open), uintptr_t(f->ioctl), uintptr_t(f->release)};
    }

    int use_count(Kernel::Module &m) override
    {
        return reinterpret_cast<struct module *>(m.record)->usecount;
    }
    unsigned long flags(Kernel::Module &m) override
    {
        return reinterpret_cast<struct module *>(m.record)->flags;
    }

    void set_jiffies(uint32_t value) override { ::jiffies = value; }
    void set_loops_per_jiffy(uint32_t loops) override { ::loops_per_jiffy = loops; }
    // Native code is interrupted exactly where the kernel is called.
    void interrupt(std::function<void()> irq) override { irq(); }
    bool irqs_enabled() override { return irqs_enabled_; }
    void set_irqs_enabled(bool on) override { irqs_enabled_ = on; }
    void count_instructions(bool) override {}
    uint64_t instructions() const override { return 0; }

private:
    ElfInfo info_;
    std::set<void *> handles_;
    bool irqs_enabled_ = true;  // what the modules' masking left
};

}  // namespace

std::unique_ptr<Kernel::Code> make_host_code(Kernel &) { return std::make_unique<HostCode>(); }

}  // namespace sim

// ---- the services modules link against ----

using sim::Kernel;
using sim::running_kernel;
using sim::service_index;

namespace {

// A service's arguments as the C entry point received them (the memset the
// modules call here is the C library's own).
struct HostCall : sim::ServiceCall {
    uintptr_t args[8] = {};
    va_list *values = nullptr;  // printk's, after its format

    HostCall(std::initializer_list<uintptr_t> a, va_list *v = nullptr) : values(v)
    {
        std::copy(a.begin(), a.begin() + std::min<size_t>(a.size(), 8), args);
    }
    uintptr_t arg(unsigned index) override { return index < 8 ? args[index] : 0; }
    std::string text(unsigned index) override
    {
        const char *s = reinterpret_cast<const char *>(arg(index));
        return s ? s : "";
    }
    std::string formatted(unsigned format) override
    {
        const char *fmt = reinterpret_cast<const char *>(arg(format));
        va_list again;
        va_copy(again, *values);
        int n = std::vsnprintf(nullptr, 0, fmt, again);
        va_end(again);
        std::string out(n > 0 ? size_t(n) : 0, '\0');
        if (n > 0)
            std::vsnprintf(out.data(), out.size() + 1, fmt, *values);
        return out;
    }
    void fill(uintptr_t address, uint8_t value, uint32_t length) override
    {
        std::memset(reinterpret_cast<void *>(address), value, length);
    }
    template <unsigned index>
    uintptr_t run()
    {
        return sim::kernel_services[index].run(running_kernel(sim::kernel_services[index].name), *this);
    }
};

}  // namespace

extern "C" {

volatile unsigned int jiffies = 0;
// About 200 million busy-wait rounds a second.
unsigned int loops_per_jiffy = 1000000;

int printk(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    HostCall call{{uintptr_t(fmt)}, &ap};
    int n = int(call.run<service_index("printk")>());
    va_end(ap);
    return n;
}

int register_chrdev(unsigned int major, const char *name, struct file_operations *fops)
{
    HostCall call{{major, uintptr_t(name), uintptr_t(fops)}};
    return int(call.run<service_index("register_chrdev")>());
}

int unregister_chrdev(unsigned int major, const char *name)
{
    HostCall call{{major, uintptr_t(name)}};
    return int(call.run<service_index("unregister_chrdev")>());
}

int devfs_register_chrdev(unsigned int major, const char *name, struct file_operations *fops)
{
    HostCall call{{major, uintptr_t(name), uintptr_t(fops)}};
    return int(call.run<service_index("devfs_register_chrdev")>());
}

int devfs_unregister_chrdev(unsigned int major, const char *name)
{
    HostCall call{{major, uintptr_t(name)}};
    return int(call.run<service_index("devfs_unregister_chrdev")>());
}

devfs_handle_t devfs_register(devfs_handle_t dir, const char *name, unsigned int flags, unsigned int major,
                              unsigned int minor, unsigned int mode, void *ops, void *info)
{
    HostCall call{{uintptr_t(dir), uintptr_t(name), flags, major, minor, mode, uintptr_t(ops), uintptr_t(info)}};
    return reinterpret_cast<devfs_handle_t>(call.run<service_index("devfs_register")>());
}

void devfs_unregister(devfs_handle_t handle)
{
    HostCall call{{uintptr_t(handle)}};
    call.run<service_index("devfs_unregister")>();
}

void add_timer(struct timer_list *timer)
{
    HostCall call{{uintptr_t(timer)}};
    call.run<service_index("add_timer")>();
}

int del_timer(struct timer_list *timer)
{
    HostCall call{{uintptr_t(timer)}};
    return int(call.run<service_index("del_timer")>());
}

void machine_restart(char *command)
{
    HostCall call{{uintptr_t(command)}};
    call.run<service_index("machine_restart")>();
}

unsigned long sim_irq_save(void)
{
    Kernel &k = running_kernel("interrupt masking");
    bool was = Kernel::Impl::irqs_enabled(k);
    Kernel::Impl::irq_saved(k, was);
    return was ? 1 : 0;
}

void sim_irq_restore(unsigned long flags)
{
    Kernel::Impl::irq_restored(running_kernel("interrupt masking"), flags & 1);
}

void sim_busy_wait(unsigned int rounds) { Kernel::Impl::busy_wait(running_kernel("busy-wait"), rounds); }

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

void sim_boot_entry(void) { Kernel::Impl::boot_entry(running_kernel("boot entry")); }
}
