// A caller's memory as the simulated kernel reaches it.
#pragma once

#include "board_interface.h"

#include <cstdint>
#include <map>
#include <memory>

namespace sim {

// A caller's 32-bit address space of 4 KiB pages. Words are kept in the
// board's big-endian order.
class AddressSpace {
public:
    static constexpr uint32_t PAGE = PAGE_BYTES;

    void map(uint32_t address, uint32_t length, bool writable = true);
    void unmap(uint32_t address, uint32_t length);
    void protect(uint32_t address, uint32_t length, bool writable);

    // False, with nothing changed, when any byte is unmapped (or read-only for
    // a write).
    bool read(uint32_t address, void *out, uint32_t length) const;
    bool write(uint32_t address, const void *in, uint32_t length);
    bool read32(uint32_t address, uint32_t &value) const;
    bool write32(uint32_t address, uint32_t value);

private:
    struct Page {
        uint8_t bytes[PAGE] = {};
        bool writable = true;
    };
    bool accessible(uint32_t address, uint32_t length, bool for_write) const;
    std::map<uint32_t, std::unique_ptr<Page>> pages_;
};

}  // namespace sim
