// What the emulated CPU does at the points where the kernel must see module
// code run: a service's stub, the return from a call, the boot entry, each
// block of module code (its budget), the status-register writes, busy-wait
// loops, caller-memory accesses through the exception tables, and the GPIO
// block's registers.
#include "mips_cpu.hpp"

#include "block_tally.hpp"
#include "endian.hpp"
#include "kernel.hpp"

#include <unicorn/unicorn.h>

#include <cstdio>

namespace sim {

// A service's stub, the return from the call, or the boot entry: the
// service runs here, its result goes to $v0 and the stub returns.
void MipsCpu::on_kernel(uc_struct *uc, uint64_t address, uint32_t, void *self)
{
    auto &cpu = *static_cast<MipsCpu *>(self);
    uint32_t a = uint32_t(address);
    if (cpu.stop_for_interrupt())
        return;
    if (a == RETURN_TRAP) {
        cpu.returned_ = true;
        uc_emu_stop(uc);
    } else if (a == cpu.boot_entry_) {
        cpu.handler_.boot_entry();
    } else if (a % 8 == 0) {
        cpu.handler_.service((a - SERVICES) / 8);
    }
}

void MipsCpu::on_point(uc_struct *, uint64_t address, uint32_t, void *self)
{
    auto &cpu = *static_cast<MipsCpu *>(self);
    if (cpu.stop_for_interrupt())
        return;
    uint32_t a = uint32_t(address);
    auto point = cpu.points_.find(a);
    if (point == cpu.points_.end())
        return;
    switch (point->second) {
    case Point::Masking:
        cpu.masking(a);
        break;
    case Point::AfterMasking:
        break;
    case Point::BusyWait:
        // The loop and its delay slot end their block: the count needs no
        // cut, the code goes on in a new block.
        cpu.set_reg(UC_MIPS_REG_PC, cpu.busy_wait(a));
        break;
    case Point::CallerAccess:
        if (std::optional<uint32_t> to = cpu.caller_access(a)) {
            cpu.set_reg(UC_MIPS_REG_PC, *to);
            if (cpu.tally_)
                cpu.tally_->cut(a + 4);
        }
        break;
    }
}

// Counts what module code executes, block by block: an entry that takes more
// than its budget, or runs on when a stop is asked for, is abandoned. A stop
// is asked about only once the entry itself has run a while, so that one
// that returns as it should (a timer's poll) is never cut off by a stop meant
// for the command under way.
void MipsCpu::on_block(uc_struct *uc, uint64_t address, uint32_t size, void *self)
{
    auto &cpu = *static_cast<MipsCpu *>(self);
    if (cpu.tally_)
        cpu.tally_->block(uint32_t(address), size);
    cpu.executed_ += size / 4;
    static char over_budget[80];
    const char *why = nullptr;
    if (cpu.executed_ > ENTRY_BUDGET) {
        std::snprintf(over_budget, sizeof over_budget, "did not return within %llu emulated instructions",
                      (unsigned long long)ENTRY_BUDGET);
        why = over_budget;
    } else if ((++cpu.blocks_ & 0xffff) == 0 && cpu.handler_.stop_requested()) {
        why = "stopped on request before it returned";
    }
    if (why && !cpu.abandoned_) {
        cpu.abandoned_ = why;
        cpu.abandoned_at_ = uint32_t(address);
        uc_emu_stop(uc);
    }
}

void MipsCpu::on_count(uc_struct *, uint64_t, uint32_t, void *self)
{
    ++static_cast<MipsCpu *>(self)->instructions_;
}

// Before an mtc0 to the status register: the kernel is told what the code
// saves or restores.
void MipsCpu::masking(uint32_t address)
{
    uint32_t insn = read32(address);
    uint32_t now = reg(UC_MIPS_REG_CP0_STATUS);
    uint32_t next = reg(UC_MIPS_REG_0 + int((insn >> 16) & 31));
    if (restores_.count(address))
        handler_.irq_restored(next & 1);
    else
        handler_.irq_saved(now & 1);
}

// The whole loop at once (the code goes on behind it): no time passes on the
// board's clock while it runs, and it leaves its counter as the last round
// does (0 minus the delay slot's decrement).
uint32_t MipsCpu::busy_wait(uint32_t address)
{
    int r = UC_MIPS_REG_0 + int((read32(address) >> 21) & 31);
    handler_.busy_wait(reg(r));
    set_reg(r, 0xffffffffu);
    return address + 8;
}

// An instruction the exception table lists reaches caller memory. The access
// is made on the caller's address space in the instruction's stead (whatever
// the address, and aligned or not, as the board kernel's address-error
// handler makes unaligned ones): the code goes on after the instruction, or
// at its fix-up when the caller has no such memory; the emulator takes the
// new address without stopping. One it does not know as a load or store
// runs as it is.
std::optional<uint32_t> MipsCpu::caller_access(uint32_t address)
{
    uint32_t insn = read32(address);
    uint32_t op = insn >> 26;
    uint32_t size = 0;
    bool write = false;
    switch (op) {
    case 0x20:
    case 0x24:
        size = 1;
        break;
    case 0x21:
    case 0x25:
        size = 2;
        break;
    case 0x23:
        size = 4;
        break;
    case 0x28:
        size = 1, write = true;
        break;
    case 0x29:
        size = 2, write = true;
        break;
    case 0x2b:
        size = 4, write = true;
        break;
    default:
        return std::nullopt;
    }
    uint32_t target = reg(UC_MIPS_REG_0 + int((insn >> 21) & 31)) + uint32_t(int32_t(int16_t(insn & 0xffff)));
    int rt = UC_MIPS_REG_0 + int((insn >> 16) & 31);
    uint8_t bytes[4] = {};
    bool done = false;
    if (!user_) {
        handler_.oops("caller memory reached outside a call from a task");
    } else if (write) {
        store_be(bytes, size, reg(rt));
        done = user_->write(target, bytes, size);
    } else if ((done = user_->read(target, bytes, size))) {
        uint32_t v = load_be(bytes, size);
        if (op == 0x20)  // lb: sign-extended
            v = uint32_t(int32_t(int8_t(v)));
        if (op == 0x21)  // lh: sign-extended
            v = uint32_t(int32_t(int16_t(v)));
        if (rt != UC_MIPS_REG_0)
            set_reg(rt, v);
    }
    if (done)
        return address + 4;
    if (std::optional<uint32_t> to = fixup(address))
        return *to;
    // Where the kernel finds no fix-up, the fault brings it down: the code
    // goes no further than the return trap, where the emulator stops.
    abandoned_ = "faulted on caller memory and has no fix-up the kernel finds";
    abandoned_at_ = address;
    return RETURN_TRAP;
}

// An access to memory nothing backs (a module's guard page, a hole in the
// kernel's memory): the emulator stops at the instruction, and the call ends
// there.
bool MipsCpu::on_unmapped(uc_struct *, int type, uint64_t address, int, int64_t, void *self)
{
    auto &cpu = *static_cast<MipsCpu *>(self);
    cpu.fault_kind_ = type == UC_MEM_WRITE_UNMAPPED   ? "writing"
                      : type == UC_MEM_FETCH_UNMAPPED ? "fetching"
                                                      : "reading";
    cpu.fault_address_ = uint32_t(address);
    return false;
}

// The fix-up for a faulting instruction, found as the kernel finds it: in
// each module's table by halving, which takes the entries to ascend.
std::optional<uint32_t> MipsCpu::fixup(uint32_t insn) const
{
    for (auto &[base, table] : ex_tables_) {
        size_t first = 0, last = table.size();
        while (first < last) {
            size_t mid = first + (last - first) / 2;
            if (table[mid].first == insn)
                return table[mid].second;
            if (table[mid].first < insn)
                first = mid + 1;
            else
                last = mid;
        }
    }
    return std::nullopt;
}

uint64_t MipsCpu::on_device_read(uc_struct *, uint64_t offset, unsigned size, void *self)
{
    auto &cpu = *static_cast<MipsCpu *>(self);
    if (size != 4) {
        cpu.handler_.oops("register read that is not a whole word");
        return 0;
    }
    return cpu.handler_.device_read(cpu.gpio_base_ + uint32_t(offset));
}

void MipsCpu::on_device_write(uc_struct *, uint64_t offset, unsigned size, uint64_t value, void *self)
{
    auto &cpu = *static_cast<MipsCpu *>(self);
    if (size != 4) {
        cpu.handler_.oops("register write that is not a whole word");
        return;
    }
    uint32_t address = cpu.gpio_base_ + uint32_t(offset);
    if (cpu.due_)
        cpu.held_writes_.emplace_back(address, uint32_t(value));
    else
        cpu.handler_.device_write(address, uint32_t(value));
}

}  // namespace sim
