// Small helpers shared by the harnesses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

// Reads the fuzzer's input front to back; past its end every read gives 0.
class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ == end_; }
    size_t left() const { return size_t(end_ - p_); }
    uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
    uint16_t u16() { return uint16_t(u8() << 8 | u8()); }
    uint32_t u32() { return uint32_t(u16()) << 16 | u16(); }
    // Up to n bytes, fewer at the end of the input.
    size_t take(void *out, size_t n)
    {
        n = n < left() ? n : left();
        std::memcpy(out, p_, n);
        p_ += n;
        return n;
    }

private:
    const uint8_t *p_, *end_;
};

// A broken invariant: say which and abort, so that the fuzzer keeps the input.
[[noreturn]] inline void fail(const char *file, int line, const char *what)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            ::fuzz::fail(__FILE__, __LINE__, #cond);                                                         \
    } while (0)
