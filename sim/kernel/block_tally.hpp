// The times each instruction of module memory ran, kept as the emulated CPU
// runs blocks of it: each run of a block adds one at its start and takes one
// off behind its end, so a run costs two additions and an instruction's count
// is the sum of everything before it. A block cut short (a stop before one of
// its instructions, a jump elsewhere from inside it) gives back what did not
// run.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace sim {

class BlockTally {
public:
    BlockTally(uint32_t base, uint32_t size)
        : base_(base), size_(size),
          // Zeroed pages are only touched where modules run.
          marks_(static_cast<int64_t *>(std::calloc(size / 4 + 1, sizeof(int64_t))), std::free)
    {
        if (!marks_)
            std::abort();
    }

    // A run of the block [start, start + size) begins.
    void block(uint32_t start, uint32_t size)
    {
        if (start - base_ >= size_ || size > size_ - (start - base_))
            return;
        ++marks_[(start - base_) / 4];
        --marks_[(start - base_ + size) / 4];
        current_ = {start, start + size};
    }

    // The block under way ran only up to `at` (not the instruction there).
    void cut(uint32_t at)
    {
        if (at < current_.first || at >= current_.second)
            return;
        --marks_[(at - base_) / 4];
        ++marks_[(current_.second - base_) / 4];
        current_.second = at;
    }

    // The block under way, kept across a call that runs other code.
    std::pair<uint32_t, uint32_t> current() const { return current_; }
    void set_current(std::pair<uint32_t, uint32_t> block) { current_ = block; }

    // The count of each instruction of [start, start + size), which are
    // cleared: the memory may hold another module next.
    std::vector<uint64_t> take(uint32_t start, uint32_t size)
    {
        std::vector<uint64_t> out;
        if (start - base_ >= size_ || size > size_ - (start - base_))
            return out;
        int64_t *m = marks_.get() + (start - base_) / 4;
        int64_t running = 0;
        for (uint32_t i = 0; i < size / 4; ++i) {
            running += m[i];
            out.push_back(uint64_t(running));
            m[i] = 0;
        }
        m[size / 4] = 0;
        if (current_.first >= start && current_.first < start + size)
            current_ = {};
        return out;
    }

private:
    uint32_t base_, size_;
    std::unique_ptr<int64_t[], void (*)(void *)> marks_;
    std::pair<uint32_t, uint32_t> current_{};
};

}  // namespace sim
