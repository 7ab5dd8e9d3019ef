// Words in the board's byte order (big-endian), in host memory: the one
// place the simulator turns bytes into numbers and back.
#pragma once

#include <cstdint>

namespace sim {

// The first `size` bytes (1 to 4) at p, most significant first.
inline uint32_t load_be(const uint8_t *p, unsigned size)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v = v << 8 | p[i];
    return v;
}

inline void store_be(uint8_t *p, unsigned size, uint32_t v)
{
    for (unsigned i = 0; i < size; ++i)
        p[i] = uint8_t(v >> (8 * (size - 1 - i)));
}

inline uint32_t load_be32(const uint8_t *p) { return load_be(p, 4); }
inline void store_be32(uint8_t *p, uint32_t v) { store_be(p, 4, v); }

}  // namespace sim
