/*
 * Keeps a sparse memory as a map from page start to page, and copies bytes in and out of it. Reads
 * and writes first have the whole range checked, so a refused copy changes nothing and the page
 * lookups that follow cannot miss. The word calls add only the byte order.
 */
#include "address_space.hpp"

#include "endian.hpp"

#include <cstring>

namespace sim {

void AddressSpace::map(uint32_t address, uint32_t length, bool writable)
{
    // 64 bits, because a range may end at the top of the address space: 0xfffff000 + 0x1000 would
    // be 0 in 32 bits and the loop would not run.
    uint64_t end = uint64_t(address) + length;
    for (uint64_t page = address / PAGE * PAGE; page < end; page += PAGE) {
        auto &p = pages_[uint32_t(page)];
        // A page already mapped keeps its bytes; only its write permission changes.
        if (!p)
            p = std::make_unique<Page>();
        p->writable = writable;
    }
}

// Whole pages go, even where the range only touches them: 8 bytes at 0x1ffc drop the pages at
// 0x1000 and 0x2000.
void AddressSpace::unmap(uint32_t address, uint32_t length)
{
    uint64_t end = uint64_t(address) + length;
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
    // Ending exactly at 4 GiB is allowed; going past it is refused, so the copy loops' 32-bit
    // addresses never wrap.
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
    if (!accessible(address, length, false))
        return false;
    auto *dst = static_cast<uint8_t *>(out);
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t a = address + i;
        // Looked up for each byte, since neighbouring pages are separate allocations and a range
        // may cross them.
        dst[i] = pages_.at(a / PAGE * PAGE)->bytes[a % PAGE];
    }
    return true;
}

bool AddressSpace::write(uint32_t address, const void *in, uint32_t length)
{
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
