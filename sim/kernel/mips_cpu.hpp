// An emulated MIPS CPU, big-endian and in kernel mode, that runs the board's
// module objects: the kernel's memory, its services as addresses whose
// execution calls the simulated kernel, the GPIO block and the boot entry,
// the current task's record, caller memory reached through the objects'
// exception tables, and interrupts taken between two instructions.
//
// The emulator is entered once per call into module code and runs until the
// code returns: services, the few instructions the kernel must see
// (status-register writes, busy-wait loops, caller-memory accesses) and the
// boot entry are handled inside hooks, and the code goes on. It stops only
// for an interrupt, which runs other module code.
#pragma once

#include "mips_object.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct uc_struct;

namespace sim {

class AddressSpace;
class BlockTally;

class MipsCpu {
public:
    // Emulated kernel memory: the unmapped, cached segment (kseg0).
    static constexpr uint32_t SERVICES = 0x80010000u;  // one two-instruction stub per service
    static constexpr uint32_t RETURN_TRAP = 0x80010ff0u;
    static constexpr uint32_t JIFFIES = 0x80011000u;
    static constexpr uint32_t LOOPS_PER_JIFFY = 0x80011004u;
    static constexpr uint32_t INODE = 0x80011100u;  // what device operations are handed
    static constexpr uint32_t FILE = 0x80011120u;
    static constexpr uint32_t KERNEL_MODULE = 0x80011200u;  // the kernel's own module record, named ""
    static constexpr uint32_t TLB_SETUP = 0x80011800u;  // run once, to map module memory
    // The current task's record, in $28. It holds nothing but the address
    // limit at its place (the build's TASK_ADDR_LIMIT): the words around it
    // are 0, as the saved floating-point registers around a real task's
    // limit mostly are.
    static constexpr uint32_t TASK = 0x80012000u;
    // Module memory: in the mapped kernel segment (kseg2), where the board's
    // kernel allocates it, reached through one wired TLB entry. Code there is
    // beyond the reach of a 26-bit jump into the kernel's own code (kseg0).
    // Only the pages of placed modules are backed: the rest, the guard page
    // behind each module among it, faults.
    static constexpr uint32_t MODULES = 0xc0000000u;
    static constexpr uint32_t MODULES_SIZE = MIPS_MODULE_SPACE;
    // Emulated instructions one entry into a module (init, cleanup, a timer
    // callback, a device operation) may take before the kernel takes it for
    // code that never returns: far above any real path.
    static constexpr uint64_t ENTRY_BUDGET = 100'000'000;

    // What the CPU hands to the kernel.
    struct Handler {
        virtual ~Handler() = default;
        virtual void service(unsigned index) = 0;  // the stub of service index was called
        virtual uint32_t device_read(uint32_t address) = 0;
        virtual void device_write(uint32_t address, uint32_t value) = 0;
        virtual void boot_entry() = 0;
        virtual void irq_saved(bool was_enabled) = 0;  // the code masked interrupts
        virtual void irq_restored(bool enabled) = 0;   // the code put the state back
        virtual void busy_wait(uint32_t rounds) = 0;
        virtual void oops(const std::string &what) = 0;  // the code did what a kernel cannot survive
        virtual bool stop_requested() = 0;                // asked now and then while code runs
        virtual std::string module_at(uint32_t address) = 0;
    };

    MipsCpu(Handler &handler, unsigned services, uint32_t gpio_base, uint32_t boot_entry);
    ~MipsCpu();
    MipsCpu(const MipsCpu &) = delete;
    MipsCpu &operator=(const MipsCpu &) = delete;

    static constexpr uint32_t service_address(unsigned index) { return SERVICES + 8 * index; }

    // Module images: placed at their base (their pages backed from then on),
    // and removed again.
    void place(const MipsImage &image);
    void remove(const MipsImage &image);

    // Emulated memory, in the board's byte order.
    uint32_t read32(uint32_t address);
    void write32(uint32_t address, uint32_t value);
    std::string read_string(uint32_t address, size_t limit = 1024);
    bool fill(uint32_t address, uint8_t value, uint32_t length);

    // Inside a service: its o32 arguments (the fifth on from the caller's
    // stack) and its result.
    uint32_t arg(unsigned index);
    void set_result(uint32_t value);

    // Calls a function of a module with up to four arguments, for a task
    // (whose memory the code reaches through the instructions of its
    // exception table, and whose address limit sits in the task record) or
    // for none (timer context).
    // Returns what the function returns in $v0.
    uint32_t call(uint32_t function, std::initializer_list<uint32_t> args, AddressSpace *user,
                  uint32_t addr_limit);

    // Runs irq between two instructions of the code now running, as soon as
    // the current one is done; device writes made before the CPU reaches a
    // point to stop at wait until irq has run.
    void interrupt(std::function<void()> irq);

    bool irqs_enabled();
    void set_irqs_enabled(bool on);

    // Counts the instructions executed in module code (slows the CPU down).
    void count_instructions(bool on);
    uint64_t instructions() const { return instructions_; }

    // Counts each run of module code, block by block, for a coverage count,
    // and hands over the times each instruction of a range ran, clearing
    // them (block_tally.hpp); none when blocks are not counted.
    void count_blocks();
    std::vector<uint64_t> take_counts(uint32_t start, uint32_t size);
    // ---- a debugger's view (mips_debug.cpp) ----
    // Nothing of it costs anything until a debugger sets a breakpoint, a
    // watchpoint or a step: each breakpoint is a hook on its own address, a
    // watchpoint one on its own bytes, and a step one on module code only
    // while the step is under way.
    struct Debugger {
        virtual ~Debugger() = default;
        enum class Stop { Entry, Breakpoint, Step, Watch, Fault };
        // The CPU stands (inside module code but for an Entry, which comes
        // before a call's first instruction): returns when the debugger lets
        // it go on, true when it held the CPU (an Entry it lets pass at once
        // is no stop). `address`: what a watchpoint's access or a fault
        // reached, the function for an Entry.
        virtual bool stopped(Stop why, uint32_t address) = 0;
        // Whether the next call's entry is to stop: asked before each call,
        // which costs nothing more when it is not.
        virtual bool holds_entry() = 0;
        // A module image was placed or removed.
        virtual void images_changed() = 0;
    };
    void attach(Debugger *debugger) { debugger_ = debugger; }
    // Registers as a debugger numbers them: r0-r31, then these.
    enum DebugRegister : unsigned { LO = 32, HI, PC, STATUS, BADVADDR, CAUSE, DEBUG_REGISTERS };
    uint32_t debug_register(unsigned r);
    bool set_debug_register(unsigned r, uint32_t value);
    // Kernel memory, placed modules' pages, and while a call runs for a task
    // its memory; false for an address nothing backs (or the GPIO block,
    // whose reads have effects).
    bool debug_read(uint32_t address, uint8_t *out, uint32_t length);
    bool debug_write(uint32_t address, const uint8_t *in, uint32_t length);
    bool add_breakpoint(uint32_t address);
    bool remove_breakpoint(uint32_t address);
    enum class Watch { Write, Read, Access };
    bool add_watchpoint(uint32_t address, uint32_t length, Watch kind);
    bool remove_watchpoint(uint32_t address, uint32_t length, Watch kind);
    void remove_debug_points();
    // When the CPU goes on: one instruction (a branch with its delay slot)
    // of module code, then Stop::Step.
    void step(bool on);
    bool in_call() const { return depth_ > 0; }

private:
    enum class Point { Masking, AfterMasking, BusyWait, CallerAccess };
    // Memory the emulator reaches through our own buffers.
    struct Ram {
        uint32_t start, size;
        uint8_t *bytes;
    };

    static void on_kernel(uc_struct *uc, uint64_t address, uint32_t size, void *self);
    static void on_point(uc_struct *uc, uint64_t address, uint32_t size, void *self);
    static void on_block(uc_struct *uc, uint64_t address, uint32_t size, void *self);
    static void on_count(uc_struct *uc, uint64_t address, uint32_t size, void *self);
    static bool on_unmapped(uc_struct *uc, int type, uint64_t address, int size, int64_t value, void *self);
    static uint64_t on_device_read(uc_struct *uc, uint64_t offset, unsigned size, void *self);
    static void on_device_write(uc_struct *uc, uint64_t offset, unsigned size, uint64_t value, void *self);

    uint8_t *alloc_ram(uint32_t start, uint32_t size);
    void map_ram(uint32_t start, uint32_t size);
    void map_stack();
    void map_modules();
    std::optional<uint32_t> fixup(uint32_t insn) const;
    uint8_t *host(uint32_t address, uint32_t length);
    bool stop_for_interrupt();
    void masking(uint32_t address);
    uint32_t busy_wait(uint32_t address);
    std::optional<uint32_t> caller_access(uint32_t address);
    void deliver();
    void abandon(const char *why, uint32_t address);
    uint32_t reg(int r);
    void set_reg(int r, uint32_t value);
    void add_point(uint32_t address, Point kind, std::vector<size_t> &hooks);

    uc_struct *uc_ = nullptr;
    Handler &handler_;
    uint32_t gpio_base_;
    uint32_t boot_entry_;
    std::vector<Ram> ram_;
    std::map<uint32_t, Point> points_;
    std::map<uint32_t, uint32_t> restores_;  // mtc0 addresses that restore a saved state
    // The exception table of each placed module, by its base, as linked.
    std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> ex_tables_;
    std::map<uint32_t, std::vector<size_t>> hooks_;  // per image base

    AddressSpace *user_ = nullptr;
    int depth_ = 0;
    bool returned_ = false;
    bool stopped_for_irq_ = false;
    std::function<void()> due_;
    std::vector<std::pair<uint32_t, uint32_t>> held_writes_;

    // The entry under way: instructions so far, and why it was abandoned.
    uint64_t executed_ = 0;
    uint64_t blocks_ = 0;
    const char *abandoned_ = nullptr;
    uint32_t abandoned_at_ = 0;
    // An access to memory nothing backs: what it was (reading, writing,
    // fetching) and where.
    const char *fault_kind_ = nullptr;
    uint32_t fault_address_ = 0;
    char fault_why_[96] = {};

    size_t count_hook_ = 0;
    bool counting_ = false;
    uint64_t instructions_ = 0;
    std::unique_ptr<BlockTally> tally_;  // while blocks are counted

    // A debugger's (mips_debug.cpp).
    static void on_breakpoint(uc_struct *uc, uint64_t address, uint32_t size, void *self);
    static void on_step(uc_struct *uc, uint64_t address, uint32_t size, void *self);
    static void on_watch(uc_struct *uc, int type, uint64_t address, int size, int64_t value, void *self);
    uint32_t debug_entry(uint32_t function);  // where the call starts
    void debug_return();
    void debug_fault(uint32_t pc, uint32_t address);
    void debug_stop(Debugger::Stop why, uint32_t pc, uint32_t address, bool in_hook);
    bool debug_backed(uint32_t address, uint32_t length);
    Debugger *debugger_ = nullptr;
    std::map<uint32_t, size_t> breakpoints_;  // address -> its hook (none for the return trap)
    struct Watchpoint {
        uint32_t address, length;
        Watch kind;
        size_t hook;
    };
    std::vector<Watchpoint> watchpoints_;
    bool stepping_ = false;
    size_t step_hook_ = 0;
    uint32_t step_from_ = 0;
    bool step_left_ = false, step_delay_ = false;
    bool hooks_added_ = false;      // while stopped: code translated before lacks them
    bool flush_pending_ = false;    // translations made with the step's hook
    std::optional<uint32_t> skip_breakpoint_;  // met again as the CPU goes on
    std::optional<uint32_t> skip_watch_;
    uint32_t last_fault_ = 0;
};

}  // namespace sim
