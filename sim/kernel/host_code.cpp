// Host flavour: modules built as shared objects for this machine, loaded with
// the dynamic loader, and the kernel services they link against.
#include "elf.hpp"
#include "printk_format.hpp"
#include "services.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <set>
#include <type_traits>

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
const char *const instrumentation_prefixes[] = {"__asan_", "__ubsan_", "__sanitizer_", "__lsan_", "__odr_asan"};

// Serves all modules of one kernel. place works from info_, which holds only what the latest
// inspect read, so inspect and place must run as a pair for one module before the next module is
// inspected.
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
        // RTLD_NOW binds every function at once, so a missing symbol fails here with a message
        // from dlerror and not in the middle of a later call. RTLD_GLOBAL lets modules loaded
        // afterwards bind to this one's symbols.
        void *handle = dlopen(m.path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!handle) {
            why = dlerror();
            return false;
        }
        // For an object that is already open, dlopen returns the same handle and adds a reference.
        // The dlclose gives back just that reference, and the first load stays in place.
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
        // cleanup_module is optional: dlsym gives null for a missing name, and the module then has
        // 0 here.
        m.cleanup = uintptr_t(dlsym(handle, "cleanup_module"));
        m.record = uintptr_t(record);
        // l_addr is the distance between the addresses in the object and those in memory, so each
        // address out of info_ needs it added. With a base of 0x7f0000000000, a segment at 0x1000
        // of length 0x200 covers 0x7f0000001000 up to, but not including, 0x7f0000001200.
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
        // A module with an export table offers just the names in it; without one, its defined
        // globals are filtered, so that names the kernel itself answers for are not offered a
        // second time.
        if (info_.ksymtab_size)
            m.provides = m.exports;
        else
            // Not the module's own record either, nor what the instrumentation adds.
            for (const std::string &g : info_.defined)
                if (offered_without_table(g) && !kernel_symbol(g))
                    m.provides.push_back(g);
        // The record as the board's loader fills it (see the MIPS flavour);
        // native code has no exception table.
        *record = {};
        record->size_of_struct = sizeof(struct module);
        // Points into the string of m, so m.name must neither change nor go away while module code
        // can still read the record.
        record->name = m.name.c_str();
        record->size = size;
        if (info_.ksymtab_size) {
            record->nsyms = unsigned(info_.ksymtab_size / sizeof(module_symbol));
            record->syms = reinterpret_cast<module_symbol *>(base + info_.ksymtab_address);
        }
        record->init = reinterpret_cast<int (*)()>(init);
        record->cleanup = reinterpret_cast<void (*)()>(m.cleanup);
        return true;
    }

    // After the dlclose the object may be unmapped, so addresses taken from it (init, cleanup,
    // record, exported symbols) must no longer be used. The cleared handle makes a second call do
    // nothing.
    void remove(Kernel::Module &m) override
    {
        if (m.handle) {
            // Forgotten before the close, since the loader may give the same handle value to an
            // object opened later, which place would then refuse as already loaded.
            handles_.erase(m.handle);
            dlclose(m.handle);
            m.handle = nullptr;
        }
    }

    uintptr_t symbol(Kernel::Module &m, const std::string &name) override
    {
        return uintptr_t(dlsym(m.handle, name.c_str()));
    }

    // True for a name that needs no module to provide it. place also uses it to keep such names
    // out of what a module offers.
    bool kernel_symbol(const std::string &name) const override
    {
        if (is_kernel_service(name) || named_in(name, kernel_data) || named_in(name, inline_stand_ins))
            return true;
        // A search from position 0 can match only at the start, so this tests for a prefix:
        // "__asan_init" passes, "my__asan_init" does not.
        for (const char *p : instrumentation_prefixes)
            if (name.rfind(p, 0) == 0)
                return true;
        return false;
    }

    // The entry kind decides the signature fn is called with, so a wrong kind would call it with
    // the wrong arguments. The word a is the inode for the file operations but the timer's data
    // for Timer; entries without a result give 0.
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
            // arg is widened without sign where long has 64 bits: 0xffffffff reaches the module as
            // 0x00000000ffffffff.
            return reinterpret_cast<int (*)(inode *, file *, unsigned, unsigned long)>(fn)(ino, f, cmd, arg);
        }
        return 0;
    }

    // The address is one of this process and is dereferenced directly, so it must be mapped and
    // aligned for a 32-bit word.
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

    // The count and the flags live in the module's own record, so these four work only between
    // place and remove.
    int use_count(Kernel::Module &m) override { return record(m)->usecount; }
    void set_use_count(Kernel::Module &m, int count) override { record(m)->usecount = count; }
    unsigned long flags(Kernel::Module &m) override { return record(m)->flags; }
    void set_flags(Kernel::Module &m, unsigned long flags) override { record(m)->flags = flags; }
    void set_next(Kernel::Module &m, Kernel::Module *next) override
    {
        // The kernel's own record, named "", ends the chain.
        static struct module kernel_module = {};
        // The record is static because the last module keeps a pointer to it after this call
        // returns.
        kernel_module.size_of_struct = sizeof(struct module);
        kernel_module.name = "";
        record(m)->next = next ? record(*next) : &kernel_module;
    }

    // Writes the variable defined further down, so code that reads jiffies directly sees the new
    // tick without calling a service.
    void set_jiffies(uint32_t value) override { ::jiffies = value; }
    void set_loops_per_jiffy(uint32_t loops) override { ::loops_per_jiffy = loops; }
    // Native code is interrupted exactly where the kernel is called.
    void interrupt(std::function<void()> irq) override { irq(); }
    bool irqs_enabled() override { return irqs_enabled_; }
    void set_irqs_enabled(bool on) override { irqs_enabled_ = on; }
    void count_instructions(bool) override {}
    uint64_t instructions() const override { return 0; }

private:
    static struct module *record(Kernel::Module &m) { return reinterpret_cast<struct module *>(m.record); }

    ElfInfo info_;
    // Handles now open, by which place recognises an object loaded twice.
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

    // Takes at most eight words and drops the rest; slots without an argument stay 0.
    HostCall(std::initializer_list<uintptr_t> a, va_list *v = nullptr) : values(v)
    {
        std::copy(a.begin(), a.begin() + std::min<size_t>(a.size(), 8), args);
    }
    template <class... T>
    static HostCall with(T... v)
    {
        return HostCall{{word(v)...}};
    }
    // Integers widen by their own signedness, so an int of -1 becomes a word of all ones. The
    // constexpr branch is needed because neither cast suits both pointers and numbers.
    template <class T>
    static uintptr_t word(T v)
    {
        if constexpr (std::is_pointer_v<T>)
            return reinterpret_cast<uintptr_t>(v);
        else
            return uintptr_t(v);
    }
    uintptr_t arg(unsigned index) override { return index < 8 ? args[index] : 0; }
    std::string text(unsigned index) override
    {
        const char *s = reinterpret_cast<const char *>(arg(index));
        // A std::string cannot be built from a null pointer, so null reads as empty text.
        return s ? s : "";
    }
    // Needs values to be set, which only printk does: with() leaves it null, and the first
    // argument the format asks for would be taken through it.
    std::string formatted(unsigned format) override
    {
        // As the board passes them: an int or a long (32 bits there), a
        // pointer, a string.
        struct Values : sim::PrintkArgs {
            // A pointer to the caller's list, so that each argument taken moves on the same list
            // that printk ends.
            va_list *ap;
            explicit Values(va_list *v) : ap(v) {}
            uint32_t number(bool long_size) override
            {
                // va_arg must name the type the caller passed. A long may have 64 bits here, so it
                // is taken whole and then cut to its low 32: 0x100000005 gives 5.
                return long_size ? uint32_t(va_arg(*ap, unsigned long)) : va_arg(*ap, unsigned int);
            }
            uint64_t pointer() override { return uintptr_t(va_arg(*ap, void *)); }
            std::optional<std::string> string() override
            {
                const char *s = va_arg(*ap, const char *);
                // Null is kept apart from an empty string, so that the formatter can tell them
                // apart.
                return s ? std::optional<std::string>(s) : std::nullopt;
            }
        } v(values);
        return sim::printk_format(reinterpret_cast<const char *>(arg(format)), v);
    }
    void fill(uintptr_t address, uint8_t value, uint32_t length) override
    {
        std::memset(reinterpret_cast<void *>(address), value, length);
    }
    // The index is fixed at compile time, and running_kernel aborts with the service's name if no
    // kernel exists.
    template <unsigned index>
    uintptr_t run()
    {
        return sim::kernel_services[index].run(running_kernel(sim::kernel_services[index].name), *this);
    }
};

// A service's result word as the type the caller expects.
template <class R>
R result_as(uintptr_t word)
{
    // A number is cut to the width of R: on a 64-bit machine the word 0xfffffffffffffff3 becomes
    // -13 as an int.
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R>)
        return reinterpret_cast<R>(word);
    else
        return R(word);
}

}  // namespace

extern "C" {

// Volatile makes each read go to memory, so a loop that watches the tick does not keep using an
// old value.
volatile unsigned int jiffies = 0;
unsigned int loops_per_jiffy = sim::BOOT_LOOPS_PER_JIFFY;

int printk(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    HostCall call{{uintptr_t(fmt)}, &ap};
    int n = int(call.run<service_index("printk")>());
    // The list may end only after run, which takes the arguments out of it while formatting.
    va_end(ap);
    return n;
}

// Every other service: its arguments as words, its result as its type.
#define SIM_HOST_ENTRY(result, name, parameters, arguments)                                                  \
    result name parameters                                                                                   \
    {                                                                                                        \
        HostCall call = HostCall::with arguments;                                                            \
        return result_as<result>(call.run<service_index(#name)>());                                           \
    }
// Expands to nothing, so entries handed to the second and third macro define no function here.
#define SIM_NO_ENTRY(...)
KERNEL_SERVICES(SIM_HOST_ENTRY, SIM_NO_ENTRY, SIM_NO_ENTRY)
#undef SIM_HOST_ENTRY
#undef SIM_NO_ENTRY

unsigned long sim_irq_save(void)
{
    Kernel &k = running_kernel("interrupt masking");
    // Read before irq_saved, which masks. In nested sections the outer save returns 1 and the
    // inner 0, so undoing them in reverse order keeps interrupts masked until the outer restore.
    bool was = Kernel::Impl::irqs_enabled(k);
    Kernel::Impl::irq_saved(k, was);
    return was ? 1 : 0;
}

void sim_irq_restore(unsigned long flags)
{
    // Only bit 0 counts. Restoring the enabled state also runs an interrupt that was held back,
    // before this call returns.
    Kernel::Impl::irq_restored(running_kernel("interrupt masking"), flags & 1);
}

// Leaves only a trace event with the rounds: the virtual clock does not move.
void sim_busy_wait(unsigned int rounds) { Kernel::Impl::busy_wait(running_kernel("busy-wait"), rounds); }

unsigned int sim_addr_limit(void) { return Kernel::Impl::addr_limit(running_kernel("address limit")); }

int sim_user_read32(unsigned int address, unsigned int *value)
{
    Kernel &k = running_kernel("caller memory");
    // Outside a task's call this is a fault, and if a fault handler returns, the result is null;
    // the module then gets -EFAULT.
    sim::Task *task = Kernel::Impl::caller(k, "caller memory reached");
    // Read into a local first, so that *value stays untouched when the read fails.
    uint32_t v = 0;
    if (!task || !task->memory.read32(address, v))
        return -EFAULT;
    *value = v;
    return 0;
}

int sim_user_write32(unsigned int address, unsigned int value)
{
    Kernel &k = running_kernel("caller memory");
    sim::Task *task = Kernel::Impl::caller(k, "caller memory reached");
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
