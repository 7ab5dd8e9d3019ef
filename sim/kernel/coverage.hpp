// A coverage count of the board's MIPS module code: the times each
// instruction of each module object ran, by its place in the object (a
// section and an offset), so that every load of the object, at whatever
// address and across restarts, counts into the same instructions.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace sim {

class Coverage {
public:
    // Object path, section, offset: times run.
    using Counts = std::map<std::string, std::map<std::string, std::map<uint32_t, uint64_t>>>;

    // The count of this process, if one is kept: the MIPS flavour's CPUs made
    // from then on count into it. Null to stop.
    static Coverage *active();
    static void set_active(Coverage *coverage);

    void add(const std::string &object, const std::string &section, uint32_t offset, uint64_t times);
    const Counts &counts() const { return counts_; }

    // The counts as a file of their own, which a suite's boards write and its
    // runner adds up: one instruction a line. False, with the reason.
    bool save(const std::string &path, std::string &error) const;
    bool merge(const std::string &path, std::string &error);

private:
    Counts counts_;
};

}  // namespace sim
