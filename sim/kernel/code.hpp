// Inside the simulated kernel: a loaded module, and what differs between the
// two flavours of module objects (how one is loaded, how its code is called,
// how the records it hands to the kernel are read).
#pragma once

#include "kernel.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct MipsImage;

template <size_t N>
bool named_in(const std::string &name, const char *const (&list)[N])
{
    for (const char *s : list)
        if (name == s)
            return true;
    return false;
}

// What a module without an export table offers later modules: its globals
// but its entry points, as the board's user-space loader exports them.
inline bool offered_without_table(const std::string &global)
{
    return global != "init_module" && global != "cleanup_module";
}

struct Kernel::Module {
    uint64_t id = 0;
    std::string name, path;
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;  // start, end
    std::vector<std::string> exports;                     // the export table
    std::vector<std::string> provides;                    // symbols later modules may use
    std::vector<std::string> tags, uses;
    uintptr_t init = 0, cleanup = 0;
    uintptr_t record = 0;              // the module record, __this_module
    void *handle = nullptr;            // host flavour: the loaded shared object
    std::shared_ptr<MipsImage> image;  // MIPS flavour: the linked object

    bool contains(uintptr_t a) const
    {
        for (auto [start, end] : ranges)
            if (a >= start && a < end)
                return true;
        return false;
    }
};

// A timer record and a file-operations table as the kernel reads them.
struct TimerFields {
    uint32_t expires;
    uintptr_t function, data;
};
struct FopsFields {
    uintptr_t open, ioctl, release;
};

struct Kernel::Code {
    // How the kernel enters module code.
    enum class Entry { Init, Cleanup, Function, Timer, Open, Release, Ioctl };

    virtual ~Code() = default;
    // Reads the object at m.path: its undefined symbols and tags; false with
    // the reason when the object is refused.
    virtual bool inspect(Module &m, std::vector<std::string> &undefined, std::string &why) = 0;
    // Places it in memory with its symbols resolved: ranges, exports, entry
    // points and record set up.
    virtual bool place(Module &m, std::string &why) = 0;
    virtual void remove(Module &m) = 0;
    virtual uintptr_t symbol(Module &m, const std::string &name) = 0;
    virtual bool kernel_symbol(const std::string &name) const = 0;

    // Calls into the module for the task the kernel's current call is made
    // for (none in timer context).
    virtual int enter(Entry entry, uintptr_t function, uintptr_t a = 0, uintptr_t b = 0, uint32_t cmd = 0,
                      uint32_t arg = 0) = 0;

    virtual uint32_t read_word(uintptr_t address) = 0;
    virtual void write_word(uintptr_t address, uint32_t value) = 0;
    virtual TimerFields timer(uintptr_t record) = 0;
    virtual FopsFields fops(uintptr_t table) = 0;
    // The module record's use count and flags.
    virtual int use_count(Module &m) = 0;
    virtual void set_use_count(Module &m, int count) = 0;
    virtual unsigned long flags(Module &m) = 0;
    virtual void set_flags(Module &m, unsigned long flags) = 0;
    // The record's link in the kernel's list, newest first: to the module
    // loaded before it, or (none) to the kernel's own record.
    virtual void set_next(Module &m, Module *next) = 0;

    virtual void set_jiffies(uint32_t value) = 0;
    virtual void set_loops_per_jiffy(uint32_t loops) = 0;
    // Runs irq between two instructions of the module code now running.
    virtual void interrupt(std::function<void()> irq) = 0;
    // Whether the code now running lets an interrupt in: the one record of
    // the state the modules' masking leaves.
    virtual bool irqs_enabled() = 0;
    virtual void set_irqs_enabled(bool on) = 0;
    virtual void count_instructions(bool on) = 0;
    virtual uint64_t instructions() const = 0;
    // The emulated CPU (MIPS flavour), for a debugger.
    virtual MipsCpu *cpu() { return nullptr; }
};

std::unique_ptr<Kernel::Code> make_host_code(Kernel &k);
std::unique_ptr<Kernel::Code> make_mips_code(Kernel &k);

}  // namespace sim
