// Arbitrary bytes as the .debug_line section of a module object, which the
// coverage count reads from the object's debug copy: whatever a compiler (or
// a damaged file) put there is run as line-number programs.
//
// The first byte of the input says which address operands lie in no section
// (bit i: the i-th operand of every eight); the rest is the section. The
// seeds are the sections of the board's own objects.
//
// Checked: a refusal says why; an accepted table's ranges never end before
// they start, name a file the table has and a line above 0, and lie in the
// section their addresses were placed in. Reads outside the bytes are the
// sanitizers' to find.
#include "kernel/dwarf_lines.hpp"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t dropped = data[0];
    unsigned operands = 0;
    auto place = [&](uint32_t, uint32_t value) -> std::optional<sim::MipsObject::Place> {
        if (dropped >> (operands++ % 8) & 1)
            return std::nullopt;
        return sim::MipsObject::Place{".text", value};
    };
    sim::LineTable table;
    std::string why;
    if (!sim::parse_line_programs(data + 1, size - 1, place, table, why)) {
        if (why.empty()) {
            std::fprintf(stderr, "a refused line table without a reason\n");
            std::abort();
        }
        return 0;
    }
    for (const sim::LineTable::Range &r : table.ranges)
        if (r.end < r.start || r.file == 0 || r.file >= table.files.size() || r.line == 0 ||
            r.section != ".text") {
            std::fprintf(stderr, "a range [%u, %u) of file %u line %u in %s\n", r.start, r.end, r.file,
                         r.line, r.section.c_str());
            std::abort();
        }
    return 0;
}
