#include "mips_cpu.hpp"

#include "block_tally.hpp"
#include "endian.hpp"
#include "kernel.hpp"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace sim {

namespace {

constexpr uint32_t PAGE = PAGE_BYTES;
uint32_t page_up(size_t bytes) { return uint32_t((bytes + PAGE - 1) & ~size_t(PAGE - 1)); }
constexpr uint32_t STACK = 0x80020000u;
constexpr uint32_t STACK_SIZE = 0x20000u;
// Status at power-on as the emulator has it, with the interrupt-enable bit
// (0) as the kernel says.
constexpr uint32_t STATUS = 0x20400004u;

constexpr uint32_t JR_RA = 0x03e00008u;

int o32_arg_reg(unsigned i) { return UC_MIPS_REG_A0 + int(i); }

void check(uc_err err, const char *what)
{
    if (err != UC_ERR_OK) {
        std::fprintf(stderr, "simulated kernel: emulated CPU: %s: %s\n", what, uc_strerror(err));
        std::abort();
    }
}

bool is_mfc0_status(uint32_t insn) { return (insn & 0xffe0ffffu) == 0x40006000u; }
bool is_mtc0_status(uint32_t insn) { return (insn & 0xffe0ffffu) == 0x40806000u; }
bool is_or(uint32_t insn) { return (insn >> 26) == 0 && (insn & 0x7ff) == 0x25; }

// bnez rX, itself with the count-down in its delay slot: addiu rX, rX, -1.
bool is_busy_wait(uint32_t insn, uint32_t next)
{
    uint32_t r = (insn >> 21) & 31;
    return (insn & 0xfc1fffffu) == 0x1400ffffu && r != 0 && next == (0x2400ffffu | r << 21 | r << 16);
}

}  // namespace

MipsCpu::MipsCpu(Handler &handler, unsigned services, uint32_t gpio_base, uint32_t boot_entry)
    : handler_(handler), gpio_base_(gpio_base), boot_entry_(boot_entry)
{
    check(uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc_), "open");
    map_ram(SERVICES, 3 * PAGE);
    map_stack();
    map_modules();
    map_ram(boot_entry, PAGE);
    check(uc_mmio_map(uc_, gpio_base, PAGE, on_device_read, this, on_device_write, this),
          "map the GPIO block");

    // Every service is a return; the hook on the stubs does the work.
    for (unsigned i = 0; i < services; ++i) {
        write32(service_address(i), JR_RA);
        write32(service_address(i) + 4, 0);
    }
    write32(boot_entry, JR_RA);
    write32(boot_entry + 4, 0);
    write32(RETURN_TRAP, 0);
    // The stubs, the return and the boot entry are always entered by a jump,
    // so each starts a block: block hooks see them, and the list of hooks
    // that every hooked instruction walks stays as short as the points.
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(on_kernel), this, SERVICES, RETURN_TRAP),
          "hook the services");
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(on_kernel), this, boot_entry,
                      boot_entry),
          "hook the boot entry");
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(on_block), this, MODULES,
                      MODULES + MODULES_SIZE - 1),
          "hook module code");
    uint32_t status = STATUS | 1;
    uc_reg_write(uc_, UC_MIPS_REG_CP0_STATUS, &status);
}

MipsCpu::~MipsCpu()
{
    uc_close(uc_);
    for (Ram &r : ram_)
        munmap(r.bytes, r.size);
}

// Kernel memory lives in buffers of ours, so that the kernel reads and writes
// it directly; code is still placed through the emulator, which then drops
// what it translated from the old bytes.
uint8_t *MipsCpu::alloc_ram(uint32_t start, uint32_t size)
{
    void *bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED) {
        std::fprintf(stderr, "simulated kernel: emulated CPU: no memory for 0x%08x bytes\n", size);
        std::abort();
    }
    ram_.push_back({start, size, static_cast<uint8_t *>(bytes)});
    return ram_.back().bytes;
}

void MipsCpu::map_ram(uint32_t start, uint32_t size)
{
    check(uc_mem_map_ptr(uc_, start, size, UC_PROT_ALL, alloc_ram(start, size)), "map kernel memory");
}

// Module memory behind one wired TLB entry of 16 MiB pages, written by a few
// instructions as the kernel's own start-up would: the even page maps the
// whole of it onto the same physical addresses (where the emulator is given
// our buffer, a module's pages at a time), the odd page is invalid, so code
// past its end faults.
//
// The emulator checks each store against every block it translated from the
// page stored to, and a module's variables share a page with its code: each
// store to them would cost as much as the module has blocks. It files a
// translation under the first memory it was given that holds the code's
// bytes, the largest first, so the whole buffer is given to it once more, at
// the physical addresses of the odd page, which nothing reaches: translations
// are filed there, and stores to a module's pages find none to check. Module
// code never stores into its own code (the board's CPU would not see such a
// store before a cache flush either), and placing or removing a module drops
// what was translated from its pages.
void MipsCpu::map_modules()
{
    static_assert(MODULES_SIZE == 0x01000000u && (MODULES & 0x01ffffffu) == 0, "one 16 MiB page pair");
    uint8_t *bytes = alloc_ram(MODULES, MODULES_SIZE);
    check(uc_mem_map_ptr(uc_, MODULES + MODULES_SIZE, MODULES_SIZE, UC_PROT_ALL, bytes),
          "map module memory a second time");
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(on_unmapped), this, 1, 0),
          "hook unmapped memory");
    constexpr uint32_t PFN = MODULES >> 12, CACHED = 3 << 3, DIRTY = 4, VALID = 2, GLOBAL = 1;
    constexpr uint32_t LO0 = PFN << 6 | CACHED | DIRTY | VALID | GLOBAL, LO1 = GLOBAL;
    constexpr uint32_t PAGE_MASK_16M = 0x01ffe000u;
    const uint32_t code[] = {
        0x3c080000u | MODULES >> 16,        // lui t0, %hi(MODULES)
        0x40885000u,                        // mtc0 t0, EntryHi
        0x3c090000u | LO0 >> 16,            // lui t1, %hi(LO0)
        0x35290000u | (LO0 & 0xffff),       // ori t1, t1, %lo(LO0)
        0x40891000u,                        // mtc0 t1, EntryLo0
        0x240a0000u | LO1,                  // li t2, LO1
        0x408a1800u,                        // mtc0 t2, EntryLo1
        0x3c0b0000u | PAGE_MASK_16M >> 16,  // lui t3, %hi(PAGE_MASK_16M)
        0x356b0000u | (PAGE_MASK_16M & 0xffff),
        0x408b2800u,  // mtc0 t3, PageMask
        0x40800000u,  // mtc0 zero, Index
        0x240c0001u,  // li t4, 1
        0x408c3000u,  // mtc0 t4, Wired
        0x42000002u,  // tlbwi
        0x00000000u,
    };
    for (size_t i = 0; i < std::size(code); ++i)
        write32(TLB_SETUP + uint32_t(4 * i), code[i]);
    check(uc_emu_start(uc_, TLB_SETUP, TLB_SETUP + sizeof code, 0, 0), "map module memory");
}

// The stack is reached through callbacks of ours: the emulator takes every
// store to memory of its own on a path far slower than a callback.
void MipsCpu::map_stack()
{
    void *bytes = mmap(nullptr, STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED) {
        std::fprintf(stderr, "simulated kernel: emulated CPU: no memory for the stack\n");
        std::abort();
    }
    ram_.push_back({STACK, STACK_SIZE, static_cast<uint8_t *>(bytes)});
    auto read = [](uc_struct *, uint64_t offset, unsigned size, void *p) -> uint64_t {
        return load_be(static_cast<uint8_t *>(p) + offset, size);
    };
    auto write = [](uc_struct *, uint64_t offset, unsigned size, uint64_t value, void *p) {
        store_be(static_cast<uint8_t *>(p) + offset, size, uint32_t(value));
    };
    check(uc_mmio_map(uc_, STACK, STACK_SIZE, read, bytes, write, bytes), "map the stack");
}

uint8_t *MipsCpu::host(uint32_t address, uint32_t length)
{
    for (const Ram &r : ram_)
        if (address >= r.start && address - r.start <= r.size && r.size - (address - r.start) >= length)
            return r.bytes + (address - r.start);
    return nullptr;
}

uint32_t MipsCpu::reg(int r)
{
    uint32_t v = 0;
    uc_reg_read(uc_, r, &v);
    return v;
}

void MipsCpu::set_reg(int r, uint32_t value) { uc_reg_write(uc_, r, &value); }

uint32_t MipsCpu::read32(uint32_t address)
{
    const uint8_t *b = host(address, 4);
    return b ? load_be32(b) : 0;
}

void MipsCpu::write32(uint32_t address, uint32_t value)
{
    if (uint8_t *b = host(address, 4))
        store_be32(b, value);
}

std::string MipsCpu::read_string(uint32_t address, size_t limit)
{
    std::string s;
    for (const uint8_t *c; s.size() < limit && (c = host(uint32_t(address + s.size()), 1)) && *c;)
        s += char(*c);
    return s;
}

bool MipsCpu::fill(uint32_t address, uint8_t value, uint32_t length)
{
    uint8_t *b = host(address, length);
    if (b)
        std::memset(b, value, length);
    return b != nullptr;
}

uint32_t MipsCpu::arg(unsigned index)
{
    if (index < 4)
        return reg(o32_arg_reg(index));
    return read32(reg(UC_MIPS_REG_SP) + 4 * index);
}

void MipsCpu::set_result(uint32_t value) { set_reg(UC_MIPS_REG_V0, value); }

bool MipsCpu::irqs_enabled() { return reg(UC_MIPS_REG_CP0_STATUS) & 1; }

void MipsCpu::set_irqs_enabled(bool on)
{
    uint32_t status = (reg(UC_MIPS_REG_CP0_STATUS) & ~1u) | (on ? 1 : 0);
    set_reg(UC_MIPS_REG_CP0_STATUS, status);
}

// ---- module images ----

void MipsCpu::add_point(uint32_t address, Point kind, std::vector<size_t> &hooks)
{
    if (points_.count(address))
        return;
    points_[address] = kind;
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(on_point), this, address, address),
          "hook a code point");
    hooks.push_back(h);
}

// The points where the kernel must see the code: the status-register writes
// that mask and unmask interrupts, the busy-wait loops, and the instructions
// the exception table lists.
void MipsCpu::place(const MipsImage &image)
{
    check(uc_mem_map_ptr(uc_, image.base, page_up(image.bytes.size()), UC_PROT_ALL,
                         host(image.base, page_up(image.bytes.size()))),
          "map a module's pages");
    check(uc_mem_write(uc_, image.base, image.bytes.data(), image.bytes.size()), "place a module");
    uc_ctl_remove_cache(uc_, image.base, image.base + image.bytes.size());
    std::vector<size_t> &hooks = hooks_[image.base];
    for (auto [start, size] : image.code) {
        uint32_t last_mfc0 = 0;
        bool merges = false;
        for (uint32_t a = start; a + 4 <= start + size; a += 4) {
            uint32_t insn = image.word(a);
            if (is_mfc0_status(insn)) {
                last_mfc0 = a;
                merges = false;
            } else if (is_or(insn)) {
                merges = true;
            } else if (is_mtc0_status(insn)) {
                // A write that merges a saved state into the status is a
                // restore; one that only clears the enable bit is a save.
                if (last_mfc0 && merges)
                    restores_[a] = last_mfc0;
                add_point(a, Point::Masking, hooks);
                add_point(a + 4, Point::AfterMasking, hooks);
                last_mfc0 = 0;
            } else if (a + 8 <= start + size && is_busy_wait(insn, image.word(a + 4))) {
                add_point(a, Point::BusyWait, hooks);
            }
        }
    }
    ex_tables_[image.base] = image.ex_table;
    for (auto [insn, fixup] : image.ex_table)
        add_point(insn, Point::CallerAccess, hooks);
    if (debugger_)
        debugger_->images_changed();
}

void MipsCpu::remove(const MipsImage &image)
{
    for (size_t h : hooks_[image.base])
        uc_hook_del(uc_, h);
    hooks_.erase(image.base);
    uint32_t end = image.base + uint32_t(image.bytes.size());
    ex_tables_.erase(image.base);
    for (auto it = restores_.lower_bound(image.base); it != restores_.end() && it->first < end;)
        it = restores_.erase(it);
    for (auto it = points_.lower_bound(image.base); it != points_.end() && it->first < end;)
        it = points_.erase(it);
    uc_ctl_remove_cache(uc_, image.base, end);
    uc_mem_unmap(uc_, image.base, page_up(image.bytes.size()));
    std::memset(host(image.base, page_up(image.bytes.size())), 0, page_up(image.bytes.size()));
    if (debugger_)
        debugger_->images_changed();
}

void MipsCpu::count_instructions(bool on)
{
    if (on == counting_)
        return;
    counting_ = on;
    if (on) {
        uc_hook h;
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(on_count), this, MODULES,
                          MODULES + MODULES_SIZE - 1),
              "hook module code");
        count_hook_ = h;
    } else {
        uc_hook_del(uc_, count_hook_);
    }
    uc_ctl_remove_cache(uc_, MODULES, MODULES + MODULES_SIZE);
}

void MipsCpu::count_blocks()
{
    if (!tally_)
        tally_ = std::make_unique<BlockTally>(MODULES, MODULES_SIZE);
}

std::vector<uint64_t> MipsCpu::take_counts(uint32_t start, uint32_t size)
{
    return tally_ ? tally_->take(start, size) : std::vector<uint64_t>{};
}

// ---- running code ----

uint32_t MipsCpu::call(uint32_t function, std::initializer_list<uint32_t> args, AddressSpace *user,
                       uint32_t addr_limit)
{
    AddressSpace *outer_user = user_;
    uint32_t outer_limit = read32(TASK + TASK_ADDR_LIMIT);
    uint64_t outer_executed = executed_;
    std::pair<uint32_t, uint32_t> outer_block = tally_ ? tally_->current() : std::pair<uint32_t, uint32_t>{};
    // A call made while another is interrupted runs below the other's stack.
    uint32_t sp = depth_ == 0 ? STACK + STACK_SIZE - 64 : ((reg(UC_MIPS_REG_SP) - 512) & ~7u);
    user_ = user;
    executed_ = 0;
    blocks_ = 0;  // a stop is asked about once this entry has run a while
    abandoned_ = nullptr;
    fault_kind_ = nullptr;
    write32(TASK + TASK_ADDR_LIMIT, addr_limit);
    // All in one write: each write on its own costs an entry into the emulator.
    int regs[8] = {UC_MIPS_REG_SP, UC_MIPS_REG_RA, UC_MIPS_REG_GP, UC_MIPS_REG_T9};
    uint32_t values[8] = {sp, RETURN_TRAP, TASK, function};
    int n = 4;
    for (uint32_t a : args) {
        regs[n] = o32_arg_reg(unsigned(n - 4));
        values[n++] = a;
    }
    void *pointers[8];
    for (int i = 0; i < n; ++i)
        pointers[i] = &values[i];
    uc_reg_write_batch(uc_, regs, pointers, n);
    ++depth_;

    uint32_t pc = function;
    returned_ = false;
    if (debugger_)
        pc = debug_entry(function);
    for (;;) {
        stopped_for_irq_ = false;
        uc_err err = uc_emu_start(uc_, pc, 0, 0, 0);
        pc = reg(UC_MIPS_REG_PC);
        // Stopped at pc (an interrupt, a fault): the rest of its block did
        // not run, and what resumes there counts as a block of its own.
        if (tally_)
            tally_->cut(pc);
        if (abandoned_) {
            if (debugger_ && std::strncmp(abandoned_, "faulted", 7) == 0)
                debug_fault(abandoned_at_, 0);
            abandon(abandoned_, abandoned_at_);
            break;
        }
        if (returned_) {
            if (debugger_)
                debug_return();
            break;
        }
        if (stopped_for_irq_) {
            deliver();
            pc = reg(UC_MIPS_REG_PC);
            continue;
        }
        // Every instruction the exception tables list reaches caller memory
        // through caller_access: an access that faults here has no fix-up,
        // and brings the kernel down.
        if (fault_kind_) {
            if (debugger_)
                debug_fault(pc, fault_address_);
            std::snprintf(fault_why_, sizeof fault_why_,
                          "faulted %s 0x%08x and has no fix-up the kernel finds", fault_kind_,
                          fault_address_);
            abandon(fault_why_, pc);
            break;
        }
        char what[160];
        std::snprintf(what, sizeof what, "emulated CPU stopped in module code near 0x%08x: %s", pc,
                      err ? uc_strerror(err) : "no reason");
        handler_.oops(what);
        set_reg(UC_MIPS_REG_V0, uint32_t(-14));
        break;
    }
    --depth_;
    uint32_t result = reg(UC_MIPS_REG_V0);
    user_ = outer_user;
    executed_ = outer_executed;
    if (tally_)
        tally_->set_current(outer_block);
    abandoned_ = nullptr;
    fault_kind_ = nullptr;
    write32(TASK + TASK_ADDR_LIMIT, outer_limit);
    return result;
}

void MipsCpu::abandon(const char *why, uint32_t address)
{
    std::string who = handler_.module_at(address);
    char what[200];
    std::snprintf(what, sizeof what, "%s%smodule code at 0x%08x %s", who.c_str(), who.empty() ? "" : ": ",
                  address, why);
    handler_.oops(what);
    set_reg(UC_MIPS_REG_V0, uint32_t(-14));
}

void MipsCpu::interrupt(std::function<void()> irq) { due_ = std::move(irq); }

// At a point where the code can be stopped between two instructions: stops
// it when an interrupt is due, and the interrupt runs before the instruction.
bool MipsCpu::stop_for_interrupt()
{
    if (!due_)
        return false;
    stopped_for_irq_ = true;
    uc_emu_stop(uc_);
    return true;
}

void MipsCpu::deliver()
{
    uc_context *context = nullptr;
    check(uc_context_alloc(uc_, &context), "keep the registers");
    uc_context_save(uc_, context);
    bool returned = returned_;
    auto irq = std::move(due_);
    due_ = nullptr;
    irq();
    uc_context_restore(uc_, context);
    uc_context_free(context);
    returned_ = returned;
    // Writes the code made after the interrupt was due come after it.
    auto held = std::move(held_writes_);
    held_writes_.clear();
    for (auto [address, value] : held)
        handler_.device_write(address, value);
}

}  // namespace sim
