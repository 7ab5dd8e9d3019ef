// The simulated hardware the kernel works on: the board's GPIO block, a
// caller's address space, and the text of the register trace.
#include "endian.hpp"
#include "kernel.hpp"

#include <cstdio>
#include <cstring>

namespace sim {

// Power-on state: no line taken, every line an input, the output latch low,
// and every input pulled high (the reset button released).
void Gpio::power_on()
{
    ctl_ = 0;
    // A set claim bit means the line is free: is_output asks for a clear one.
    claim_ = 0xffffffffu;
    dir_ = 0;
    latch_ = 0;
    inputs_ = 0xffffffffu;
}

bool Gpio::known(uint32_t address) const
{
    return address == GPIO_CTL || address == GPIO_CLAIM || address == GPIO_DIR || address == GPIO_DATA;
}

uint32_t Gpio::peek(uint32_t address) const
{
    switch (address) {
    case GPIO_CTL:
        return ctl_;
    case GPIO_CLAIM:
        return claim_;
    case GPIO_DIR:
        return dir_;
    case GPIO_DATA:
        // Output lines read back the latch and input lines the outside level: latch 0x5, direction
        // 0x3 and inputs 0xc give 0x1 | 0xc = 0xd.
        return (latch_ & dir_) | (inputs_ & ~dir_);
    }
    return 0;
}

void Gpio::poke(uint32_t address, uint32_t value) { write(address, value); }

void Gpio::write(uint32_t address, uint32_t value)
{
    switch (address) {
    case GPIO_CTL:
        ctl_ = value;
        break;
    case GPIO_CLAIM:
        claim_ = value;
        break;
    case GPIO_DIR:
        dir_ = value;
        break;
    case GPIO_DATA:
        latch_ = value;
        break;
    }
}

void Gpio::set_input_level(uint32_t lines, bool high)
{
    inputs_ = high ? (inputs_ | lines) : (inputs_ & ~lines);
}

// line is a bit mask, not a number. The claim test needs all its bits clear, while one set
// direction bit is enough, so pass a single line.
bool Gpio::is_output(uint32_t line) const { return !(claim_ & line) && (dir_ & line); }

bool Gpio::led_lit(uint32_t line) const { return is_output(line) && !(latch_ & line); }

std::string to_string(const TraceEvent &e)
{
    // Indexed by the number of the event's kind, so a new kind needs its name at the same position
    // here.
    static const char *const kinds[] = {"read", "write", "wait", "irq-save", "irq-restore", "boot-entry"};
    char text[96];
    std::snprintf(text, sizeof text, "%s %08x %08x @%llu", kinds[int(e.kind)], e.address, e.value,
                  (unsigned long long)e.tick);
    return text;
}

void AddressSpace::map(uint32_t address, uint32_t length, bool writable)
{
    // Summed in 64 bits, so a range up to the top of the address space ends at 0x100000000 instead
    // of wrapping to 0 and mapping nothing.
    uint64_t end = uint64_t(address) + length;
    for (uint64_t page = address / PAGE * PAGE; page < end; page += PAGE) {
        auto &p = pages_[uint32_t(page)];
        // A page already mapped keeps its bytes; the new mapping changes only its permission.
        if (!p)
            p = std::make_unique<Page>();
        p->writable = writable;
    }
}

void AddressSpace::unmap(uint32_t address, uint32_t length)
{
    uint64_t end = uint64_t(address) + length;
    // Whole pages go, even where the range covers only part of the first or last one.
    for (uint64_t page = address / PAGE * PAGE; page < end; page += PAGE)
        pages_.erase(uint32_t(page));
}

void AddressSpace::protect(uint32_t address, uint32_t length, bool writable)
{
    uint64_t end = uint64_t(address) + length;
    for (uint64_t page = address / PAGE * PAGE; page < end; page += PAGE) {
        auto it = pages_.find(uint32_t(page));
        if (it != pages_.end())
            it->second->writable = writable;
    }
}

bool AddressSpace::accessible(uint32_t address, uint32_t length, bool for_write) const
{
    uint64_t end = uint64_t(address) + length;
    // A range may end exactly at 4 GiB but not beyond: 0xfffffffc with length 4 passes this test,
    // with length 5 it fails.
    if (end > (uint64_t(1) << 32))
        return false;
    for (uint64_t page = address / PAGE * PAGE; page < end; page += PAGE) {
        auto it = pages_.find(uint32_t(page));
        if (it == pages_.end() || (for_write && !it->second->writable))
            return false;
    }
    return true;
}

bool AddressSpace::read(uint32_t address, void *out, uint32_t length) const
{
    // The whole range is checked before the first byte moves, so a failed read leaves out
    // untouched and at() below finds its page.
    if (!accessible(address, length, false))
        return false;
    auto *dst = static_cast<uint8_t *>(out);
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t a = address + i;
        dst[i] = pages_.at(a / PAGE * PAGE)->bytes[a % PAGE];
    }
    return true;
}

bool AddressSpace::write(uint32_t address, const void *in, uint32_t length)
{
    // Checked as a whole first: a write running into a read-only page changes nothing in the pages
    // before it.
    if (!accessible(address, length, true))
        return false;
    auto *src = static_cast<const uint8_t *>(in);
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t a = address + i;
        pages_.at(a / PAGE * PAGE)->bytes[a % PAGE] = src[i];
    }
    return true;
}

bool AddressSpace::read32(uint32_t address, uint32_t &value) const
{
    uint8_t b[4];
    if (!read(address, b, 4))
        return false;
    // Reached only on success; a failed read leaves value as it was.
    value = load_be32(b);
    return true;
}

bool AddressSpace::write32(uint32_t address, uint32_t value)
{
    uint8_t b[4];
    store_be32(b, value);
    return write(address, b, 4);
}

}  // namespace sim
