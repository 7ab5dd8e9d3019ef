// A debugger's view of the emulated CPU: registers and memory, breakpoints
// as hooks on their own addresses, watchpoints as hooks on their own bytes,
// a single step as a hook on module code while it is under way, and the
// stops at a call's entry, its return and a fault no fix-up catches.
//
// A stop inside a hook holds the CPU there until the debugger lets it go:
// the code goes on with the instruction the hook came before. Code the
// emulator translated before a hook was added does not see that hook, so
// when one was added during a stop the CPU takes its program counter again
// (the emulator then translates anew from it), and the hooks at that
// instruction, met a second time, let it pass.
#include "address_space.hpp"
#include "mips_cpu.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// An instruction with a delay slot: the step goes on through the slot.
bool has_delay_slot(uint32_t insn)
{
    uint32_t op = insn >> 26, funct = insn & 63, rs = (insn >> 21) & 31;
    if (op == 0)
        return funct == 8 || funct == 9;  // jr, jalr
    if (op == 1 || (op >= 2 && op <= 7) || (op >= 20 && op <= 23))
        return true;               // regimm branches, j, jal, beq, bne, blez, bgtz and their likely forms
    return op == 0x11 && rs == 8;  // bc1f, bc1t
}

// A load or store, with the size it moves and whether it stores.
struct Access {
    uint32_t size;
    bool store;
};
std::optional<Access> access_of(uint32_t insn)
{
    switch (insn >> 26) {
    case 0x20:
    case 0x24:
        return Access{1, false};
    case 0x21:
    case 0x25:
        return Access{2, false};
    case 0x22:
    case 0x23:
    case 0x26:
        return Access{4, false};
    case 0x28:
        return Access{1, true};
    case 0x29:
        return Access{2, true};
    case 0x2a:
    case 0x2b:
    case 0x2e:
        return Access{4, true};
    default:
        return std::nullopt;
    }
}

// The emulator tells a memory hook, or the caller of a fault, only where the
// block of the access began: the access is the first load or store from
// there on that reaches the address with the registers as they are.
uint32_t accessing(MipsCpu &cpu, uint32_t from, uint32_t address, std::optional<bool> store)
{
    for (uint32_t at = from, n = 0; n < 64; at += 4, ++n) {
        uint32_t insn = cpu.read32(at);
        std::optional<Access> acc = access_of(insn);
        if (!acc || (store && acc->store != *store))
            continue;
        uint32_t base = cpu.debug_register((insn >> 21) & 31);
        uint32_t target = (base + uint32_t(int32_t(int16_t(insn & 0xffff)))) & ~3u;
        if (target <= address && address < target + 4)
            return at;
    }
    return from;
}

}  // namespace

// ---- registers and memory ----

uint32_t MipsCpu::debug_register(unsigned r)
{
    if (r < 32)
        return reg(UC_MIPS_REG_0 + int(r));
    switch (r) {
    case LO:
        return reg(UC_MIPS_REG_LO);
    case HI:
        return reg(UC_MIPS_REG_HI);
    case PC:
        return reg(UC_MIPS_REG_PC);
    case STATUS:
        return reg(UC_MIPS_REG_CP0_STATUS);
    case BADVADDR:
        return last_fault_;
    default:
        return 0;  // the cause: no exception is taken, faults end the call
    }
}

bool MipsCpu::set_debug_register(unsigned r, uint32_t value)
{
    if (r == 0)
        return true;  // r0 stays 0
    if (r < 32)
        set_reg(UC_MIPS_REG_0 + int(r), value);
    else if (r == LO)
        set_reg(UC_MIPS_REG_LO, value);
    else if (r == HI)
        set_reg(UC_MIPS_REG_HI, value);
    else if (r == PC)
        set_reg(UC_MIPS_REG_PC, value);
    else if (r == STATUS)
        set_reg(UC_MIPS_REG_CP0_STATUS, value);
    else
        return false;
    return true;
}

// Kernel memory is ours and always there; in module memory only the pages of
// placed modules are, as the emulator maps them.
bool MipsCpu::debug_backed(uint32_t address, uint32_t length)
{
    if (!host(address, length))
        return false;
    if (address < MODULES || address - MODULES >= MODULES_SIZE)
        return true;
    uc_mem_region *regions = nullptr;
    uint32_t count = 0;
    if (uc_mem_regions(uc_, &regions, &count) != UC_ERR_OK)
        return false;
    bool in = false;
    uint64_t last = uint64_t(address) + length - 1;
    for (uint32_t i = 0; i < count && !in; ++i)
        in = regions[i].begin <= address && last <= regions[i].end;
    uc_free(regions);
    return in;
}

bool MipsCpu::debug_read(uint32_t address, uint8_t *out, uint32_t length)
{
    if (length == 0)
        return true;
    if (address < 0x80000000u)
        return user_ && user_->read(address, out, length);
    if (uint64_t(address) + length > 0x100000000ull || !debug_backed(address, length))
        return false;
    std::memcpy(out, host(address, length), length);
    return true;
}

bool MipsCpu::debug_write(uint32_t address, const uint8_t *in, uint32_t length)
{
    if (length == 0)
        return true;
    if (address < 0x80000000u)
        return user_ && user_->write(address, in, length);
    if (uint64_t(address) + length > 0x100000000ull || !debug_backed(address, length))
        return false;
    std::memcpy(host(address, length), in, length);
    // Code written: what was translated from the old bytes goes.
    uc_ctl_remove_cache(uc_, address, uint64_t(address) + length);
    return true;
}

// ---- breakpoints, watchpoints, steps ----

bool MipsCpu::add_breakpoint(uint32_t address)
{
    if (address % 4 || breakpoints_.count(address))
        return address % 4 == 0;
    size_t hook = 0;
    // The return trap's block ends every call: call() looks for it there.
    if (address != RETURN_TRAP) {
        uc_hook h;
        if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(on_breakpoint), this, address,
                        address) != UC_ERR_OK)
            return false;
        hook = h;
        uc_ctl_remove_cache(uc_, address, address + 4);
        hooks_added_ = true;
    }
    breakpoints_[address] = hook;
    return true;
}

bool MipsCpu::remove_breakpoint(uint32_t address)
{
    auto b = breakpoints_.find(address);
    if (b == breakpoints_.end())
        return false;
    if (b->second)
        uc_hook_del(uc_, b->second);
    breakpoints_.erase(b);
    return true;
}

bool MipsCpu::add_watchpoint(uint32_t address, uint32_t length, Watch kind)
{
    if (length == 0 || uint64_t(address) + length > 0x100000000ull)
        return false;
    int type = kind == Watch::Write  ? UC_HOOK_MEM_WRITE
               : kind == Watch::Read ? UC_HOOK_MEM_READ
                                     : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
    uc_hook h;
    if (uc_hook_add(uc_, &h, type, reinterpret_cast<void *>(on_watch), this, address,
                    uint64_t(address) + length - 1) != UC_ERR_OK)
        return false;
    watchpoints_.push_back({address, length, kind, h});
    // Accesses translated before take the fast way past the hook.
    uc_ctl_remove_cache(uc_, MODULES, uint64_t(MODULES) + MODULES_SIZE);
    hooks_added_ = true;
    return true;
}

bool MipsCpu::remove_watchpoint(uint32_t address, uint32_t length, Watch kind)
{
    auto w = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint &p) {
        return p.address == address && p.length == length && p.kind == kind;
    });
    if (w == watchpoints_.end())
        return false;
    uc_hook_del(uc_, w->hook);
    watchpoints_.erase(w);
    return true;
}

void MipsCpu::remove_debug_points()
{
    while (!breakpoints_.empty())
        remove_breakpoint(breakpoints_.begin()->first);
    while (!watchpoints_.empty())
        remove_watchpoint(watchpoints_.back().address, watchpoints_.back().length, watchpoints_.back().kind);
    step(false);
}

void MipsCpu::step(bool on)
{
    if (on == stepping_)
        return;
    stepping_ = on;
    if (on) {
        uc_hook h;
        if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(on_step), this, MODULES,
                        uint64_t(MODULES) + MODULES_SIZE - 1) != UC_ERR_OK) {
            stepping_ = false;
            return;
        }
        step_hook_ = h;
        uc_ctl_remove_cache(uc_, MODULES, uint64_t(MODULES) + MODULES_SIZE);
        hooks_added_ = true;
        // Between calls, the next instruction is the next call's first:
        // the step ends before it.
        if (depth_ == 0) {
            step_left_ = true;
            step_delay_ = false;
        }
    } else {
        uc_hook_del(uc_, step_hook_);
        // Code translated with the step's hook runs slower: it goes before
        // the next call.
        flush_pending_ = true;
    }
}

void MipsCpu::on_breakpoint(uc_struct *, uint64_t address, uint32_t, void *self)
{
    auto &cpu = *static_cast<MipsCpu *>(self);
    uint32_t a = uint32_t(address);
    if (cpu.skip_breakpoint_ == a) {
        cpu.skip_breakpoint_.reset();
        return;
    }
    if (cpu.breakpoints_.count(a))
        cpu.debug_stop(Debugger::Stop::Breakpoint, a, 0, true);
}

void MipsCpu::on_step(uc_struct *, uint64_t address, uint32_t, void *self)
{
    auto &cpu = *static_cast<MipsCpu *>(self);
    uint32_t a = uint32_t(address);
    if (!cpu.stepping_)
        return;
    if (!cpu.step_left_) {
        cpu.step_left_ = true;
        if (a == cpu.step_from_) {
            cpu.step_delay_ = has_delay_slot(cpu.read32(a));
            return;
        }
    }
    if (cpu.step_delay_) {
        cpu.step_delay_ = false;
        return;
    }
    cpu.debug_stop(Debugger::Stop::Step, a, 0, true);
}

void MipsCpu::on_watch(uc_struct *, int type, uint64_t address, int, int64_t, void *self)
{
    auto &cpu = *static_cast<MipsCpu *>(self);
    uint32_t a = uint32_t(address);
    uint32_t pc = accessing(cpu, cpu.reg(UC_MIPS_REG_PC), a, type == UC_MEM_WRITE);
    if (cpu.skip_watch_ == pc) {
        cpu.skip_watch_.reset();
        return;
    }
    cpu.set_reg(UC_MIPS_REG_PC, pc);
    cpu.skip_watch_ = pc;
    cpu.debug_stop(Debugger::Stop::Watch, pc, a, false);
}

// ---- stops ----

void MipsCpu::debug_stop(Debugger::Stop why, uint32_t pc, uint32_t address, bool in_hook)
{
    hooks_added_ = false;
    if (why == Debugger::Stop::Fault)
        last_fault_ = address;
    if (!debugger_->stopped(why, address))
        return;
    skip_breakpoint_.reset();
    uint32_t now = reg(UC_MIPS_REG_PC);
    // Inside a code hook without new hooks, the instruction runs as it is;
    // else the CPU takes the program counter again and the hooks at that
    // instruction come once more.
    bool again = !in_hook || hooks_added_ || now != pc;
    if (in_hook && again)
        set_reg(UC_MIPS_REG_PC, now);
    if (again && breakpoints_.count(now) && now == pc)
        skip_breakpoint_ = now;
    step_from_ = now;
    step_left_ = !again;
    step_delay_ = !again && has_delay_slot(read32(now));
    hooks_added_ = false;
}

uint32_t MipsCpu::debug_entry(uint32_t function)
{
    if (flush_pending_ && !stepping_) {
        uc_ctl_remove_cache(uc_, MODULES, uint64_t(MODULES) + MODULES_SIZE);
        flush_pending_ = false;
    }
    skip_watch_.reset();
    if (!debugger_->holds_entry())
        return function;
    set_reg(UC_MIPS_REG_PC, function);
    debug_stop(Debugger::Stop::Entry, function, function, false);
    return reg(UC_MIPS_REG_PC);  // the client may have moved it
}

// The call is back at the return trap: a breakpoint there (a `finish` out of
// the function the kernel called) or a step out of it stops with the result
// in $v0.
void MipsCpu::debug_return()
{
    if (!stepping_ && !breakpoints_.count(RETURN_TRAP))
        return;
    set_reg(UC_MIPS_REG_PC, RETURN_TRAP);
    debug_stop(stepping_ ? Debugger::Stop::Step : Debugger::Stop::Breakpoint, RETURN_TRAP, 0, false);
}

void MipsCpu::debug_fault(uint32_t pc, uint32_t address)
{
    // A fetch faults at the address itself; a load or store is found from
    // the start of its block.
    if (address && address != pc)
        pc = accessing(*this, pc, address, std::nullopt);
    set_reg(UC_MIPS_REG_PC, pc);
    debug_stop(Debugger::Stop::Fault, pc, address, false);
}

}  // namespace sim
