// The simulated kernel host: runs the board's kernel modules in user space.
//
// One Kernel object at a time stands in for the board's kernel. It loads each
// module from its own object, as insmod does, and provides the kernel
// services the modules call: a virtual clock with timers, the kernel log, the
// character-device registry and devfs nodes, user-space calls into devices with
// a simulated caller address space, the GPIO block and the restarts. It checks
// itself as it goes; a broken rule (a timer added twice, a callback into an
// unloaded module, ...) is a fault that aborts unless a handler is installed.
//
// The modules come in one of two flavours, chosen when the kernel is made:
// shared objects built for this machine, which run as native code, or the
// board's own MIPS relocatable objects, linked by the kernel's loader and run
// on an emulated MIPS CPU. What the modules do is seen the same way in both.
#pragma once

#include "address_space.hpp"
#include "board_interface.h"
#include "gpio.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class MipsCpu;

// The board's kernel, as module version tags name it.
constexpr const char *KERNEL_VERSION = BOARD_KERNEL_RELEASE;

// Address limits of a task (of the board's interface header): user tasks may
// not reach the upper half; the user limit comes in two forms.
using ::KERNEL_DS;
using ::USER_DS;
using ::USER_DS_SIGN_BIT;

constexpr uint64_t ALL_CAPS = ~0ull;

// The kernel's calibration of its busy-wait loops at boot: about 200 million
// rounds a second.
constexpr uint32_t BOOT_LOOPS_PER_JIFFY = 1000000;

// Access asked for by an open.
constexpr unsigned MAY_READ = 1;
constexpr unsigned MAY_WRITE = 2;

// A user-space process as the kernel sees it when it calls into a device.
struct Task {
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint64_t caps = ALL_CAPS;
    uint32_t addr_limit = USER_DS;
    AddressSpace memory;
};

struct TraceEvent {
    // IrqSave and IrqRestore carry the interrupt state saved or restored
    // (1 enabled, 0 masked); Wait carries the rounds of a busy-wait.
    enum class Kind { Read, Write, Wait, IrqSave, IrqRestore, BootEntry };
    Kind kind;
    uint32_t address = 0;  // register for Read and Write
    uint32_t value = 0;
    uint64_t tick = 0;
    bool operator==(const TraceEvent &o) const
    {
        return kind == o.kind && address == o.address && value == o.value;
    }
};
std::string to_string(const TraceEvent &e);

struct Restart {
    enum class Kind { BootEntry, MachineRestart };
    Kind kind;
    uint64_t tick;
    uint32_t jiffies;
};

enum class ModuleFlavour { Host, Mips };

struct DevfsNode {
    std::string name;
    unsigned major, minor, mode;
};

class Kernel {
public:
    // Modules named without a path are looked up as <module_dir>/<name>.so
    // (host flavour) or <module_dir>/<name>.o (MIPS flavour).
    explicit Kernel(std::string module_dir = default_module_dir(ModuleFlavour::Host),
                    uint32_t start_jiffies = 0, ModuleFlavour flavour = ModuleFlavour::Host);
    explicit Kernel(ModuleFlavour flavour, uint32_t start_jiffies = 0)
        : Kernel(default_module_dir(flavour), start_jiffies, flavour)
    {
    }
    ~Kernel();
    Kernel(const Kernel &) = delete;
    Kernel &operator=(const Kernel &) = delete;
    static std::string default_module_dir(ModuleFlavour flavour = ModuleFlavour::Host);

    // Flavours by name: "host" and "mips". The environment variable
    // SIM_MODULE_FLAVOUR names the flavour the tests run on (host when unset).
    static std::optional<ModuleFlavour> flavour_named(const std::string &name);
    static const char *flavour_name(ModuleFlavour flavour);
    // The file name ending of a flavour's module objects: ".so" or ".o".
    static const char *module_suffix(ModuleFlavour flavour);
    static ModuleFlavour flavour_from_environment();
    ModuleFlavour flavour() const { return flavour_; }

    // Power cycle: drops every module without running its cleanup, closes all
    // files, and restarts the clock, the log, the GPIO block and the records.
    // Handlers installed with on_* stay.
    void reset(uint32_t start_jiffies = 0);

    // Modules. insmod and rmmod return 0 or a negative error number and say
    // why in *why when they refuse.
    int insmod(const std::string &name_or_path, std::string *why = nullptr);
    int rmmod(const std::string &name, std::string *why = nullptr);
    bool loaded(const std::string &name) const;
    std::vector<std::string> modules() const;
    int use_count(const std::string &name) const;
    unsigned long module_flags(const std::string &name) const;
    // Where a loaded module's memory starts (on the MIPS flavour, its record).
    std::optional<uintptr_t> module_start(const std::string &name) const;
    // Where a loaded module's object went (MIPS flavour): the object's path
    // and each of its allocated sections by name, as a debugger places a
    // relocatable object's own addresses. Empty on the host flavour.
    struct PlacedSection {
        std::string name;
        uint32_t address, size;
    };
    std::vector<PlacedSection> module_sections(const std::string &name) const;
    std::string module_object(const std::string &name) const;
    std::vector<std::string> exports(const std::string &name) const;
    // What later modules may link against: the export table, or without one
    // the module's globals but its entry points.
    std::vector<std::string> offered(const std::string &name) const;
    // The loaded modules that link against a module's symbols.
    std::vector<std::string> users(const std::string &name) const;
    std::vector<std::string> tags(const std::string &name) const;
    // A 32-bit word of a loaded module, found by its global symbol: read, or
    // set as if the module had stored it (for tests that put a module in a
    // state its own code reaches only slowly).
    std::optional<uint32_t> module_word(const std::string &module, const std::string &symbol);
    bool set_module_word(const std::string &module, const std::string &symbol, uint32_t value);
    // Calls a function void(void) of a loaded module, in process context.
    bool call(const std::string &module, const std::string &function);

    // The wireless driver stand-in ("wlandrv"): radio ready and one blink,
    // called as the driver makes them, from its own context: outside any
    // task's call.
    bool wlan_ready() { return call_for(nullptr, "wlandrv", "wlandrv_radio_up"); }
    bool wlan_blink() { return call_for(nullptr, "wlandrv", "wlandrv_transmit"); }

    // Virtual clock. now() counts ticks since the last reset and never wraps;
    // jiffies() is the kernel's 32-bit tick counter.
    uint32_t jiffies() const;
    uint64_t now() const { return now_; }
    std::optional<uint64_t> next_timer() const;
    size_t pending_timers() const { return timers_.size(); }
    void advance(uint64_t ticks) { advance_to(now_ + ticks); }
    // Runs every timer due up to tick, in expiry order, and stops there.
    void advance_to(uint64_t tick);
    void set_loops_per_jiffy(uint32_t loops);

    // Interrupts. The next process-context read of the register runs irq right
    // after the read, as an interrupt would between a read and the write that
    // follows; when interrupts are masked it runs as soon as they are unmasked.
    bool irqs_enabled() const;
    void interrupt_on_next_read(uint32_t address, std::function<void()> irq);

    // Kernel log: complete lines, each with its newline. With a limit it is a
    // ring like the kernel's buffer: beyond `bytes` the oldest lines are
    // dropped, and counted. Without one (0, the default) it keeps everything.
    const std::vector<std::string> &log() const { return log_; }
    // Text the kernel prints itself, as printk would.
    void print(const std::string &text);
    void set_log_limit(size_t bytes) { log_limit_ = bytes; }
    size_t log_limit() const { return log_limit_; }
    size_t log_dropped() const { return log_dropped_; }
    size_t count_in_log(const std::string &line) const;
    const std::string &unfinished_line() const { return partial_; }
    void on_log(std::function<void(const std::string &)> handler) { on_log_ = std::move(handler); }

    // Restarts asked for by the modules; the call returns to the module. The
    // handler runs inside that module's call, so it must not reset the kernel:
    // reset once the call into the kernel has returned.
    const std::vector<Restart> &restarts() const { return restarts_; }
    void on_restart(std::function<void(const Restart &)> handler) { on_restart_ = std::move(handler); }

    Gpio &gpio() { return gpio_; }
    const std::vector<TraceEvent> &trace() const { return trace_; }
    void clear_trace() { trace_.clear(); }
    void set_tracing(bool on) { tracing_ = on; }

    // The word the kernel writes as a user task's address limit: USER_DS as
    // 2.4.26 has it (the default), USER_DS_SIGN_BIT as from 2.4.28 on, or
    // any word, for tests of what a module makes of it. init_task and the
    // tasks made from then on get it, and module code outside a task's call
    // (timer callbacks, the wireless driver's calls) runs under it. It stays
    // over a reset.
    void set_user_limit(uint32_t limit);

    // User space. init_task() is root, the caller of insmod and rmmod.
    Task &init_task() { return *tasks_.front(); }
    Task &new_task(uint32_t uid, uint32_t gid, uint64_t caps);
    // Opens a devfs node, with the node's permissions checked.
    int open(Task &task, const std::string &node, unsigned access = MAY_READ | MAY_WRITE);
    // Opens a character device by number, through a node outside devfs.
    int open(Task &task, unsigned major, unsigned minor, unsigned access = MAY_READ | MAY_WRITE);
    int ioctl(int fd, uint32_t cmd, uint32_t arg);
    int close(int fd);

    std::optional<unsigned> chrdev_major(const std::string &name) const;
    std::optional<std::string> chrdev_name(unsigned major) const;
    std::vector<DevfsNode> devfs_nodes() const;
    // Registrations made by other drivers of the kernel, without operations.
    int reserve_chrdev(unsigned major, const std::string &name);
    bool reserve_node(const std::string &name, unsigned major, unsigned minor, unsigned mode);

    // A self-check that fails calls the handler; without one it aborts.
    void on_fault(std::function<void(const std::string &)> handler) { on_fault_ = std::move(handler); }
    // Asked now and then while emulated module code runs (MIPS flavour): when
    // it answers true, the entry under way is abandoned as a failed
    // self-check, as one that runs past its budget of instructions is. Host
    // objects run natively and cannot be stopped or bounded.
    void on_stop_request(std::function<bool()> asked) { on_stop_request_ = std::move(asked); }

    // Instructions the module code executed while counting was on (MIPS
    // flavour only; counting slows the CPU down).
    void count_instructions(bool on);
    uint64_t instructions() const;
    // The emulated CPU the module code runs on, for a debugger (MIPS flavour;
    // null on the host flavour).
    MipsCpu *cpu();

    struct Impl;
    struct Code;
    struct Module;

private:
    friend struct Impl;
    struct Timer {
        uintptr_t record;
        uint64_t due, seq, owner;
    };
    struct Chrdev;
    struct Node;
    struct File;

    void fault(const std::string &what);
    Module *find(const std::string &name) const;
    Module *owner_of(uintptr_t address) const;
    bool callable(uintptr_t function, const char *what);
    bool call_for(Task *task, const std::string &module, const std::string &function);
    Module *find_id(uint64_t id) const;
    void check_released(Module &m, const char *when);
    int open_file(Task &task, unsigned major, unsigned minor, uintptr_t fops, unsigned access);
    void drop(Module &m);
    void relink();
    void run_timers();
    void trace(TraceEvent::Kind kind, uint32_t address, uint32_t value);
    void set_clock(uint64_t tick);

    // The steps of insmod.
    std::string module_path(const std::string &name_or_path) const;
    int resolve_uses(Module &m, const std::vector<std::string> &undefined, std::string &why) const;
    bool provided(const std::string &symbol) const;
    bool version_matches(const Module &m, std::string &why) const;
    int start(Module &m, std::string &why);

    ModuleFlavour flavour_;
    std::unique_ptr<Code> code_;
    std::string module_dir_;
    uint32_t start_jiffies_ = 0;
    uint64_t now_ = 0;
    bool in_timer_ = false;
    std::optional<std::pair<uint32_t, std::function<void()>>> read_irq_;
    std::function<void()> pending_irq_;
    uint64_t timer_seq_ = 0;
    uint64_t module_seq_ = 0;
    uint32_t node_seq_ = 0;
    uint32_t loops_per_jiffy_ = BOOT_LOOPS_PER_JIFFY;
    uint32_t user_limit_ = USER_DS;
    bool counting_ = false;

    std::vector<std::unique_ptr<Module>> modules_;
    std::map<std::pair<uint64_t, uint64_t>, uintptr_t> timers_;  // (due, seq) -> record
    std::map<uintptr_t, Timer> pending_;                         // record -> timer
    std::map<unsigned, std::unique_ptr<Chrdev>> chrdevs_;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::map<int, std::unique_ptr<File>> files_;
    int next_fd_ = 3;
    std::vector<std::unique_ptr<Task>> tasks_;
    Task *current_ = nullptr;
    int module_depth_ = 0;  // calls into module code under way

    std::vector<std::string> log_;
    size_t log_limit_ = 0, log_bytes_ = 0, log_dropped_ = 0;
    std::string partial_;
    std::vector<Restart> restarts_;
    std::vector<TraceEvent> trace_;
    bool tracing_ = true;
    Gpio gpio_;

    std::function<void(const std::string &)> on_log_;
    std::function<void(const Restart &)> on_restart_;
    std::function<void(const std::string &)> on_fault_;
    std::function<bool()> on_stop_request_;
};

}  // namespace sim
