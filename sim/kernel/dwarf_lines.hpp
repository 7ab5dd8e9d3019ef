// The line tables of the board's module objects: which source line each
// instruction of their code comes from, as the compiler's DWARF line-number
// programs (.debug_line, versions 2 to 4) say. The objects are relocatable:
// an address is a place in one of their sections.
#pragma once

#include "mips_object.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct LineTable {
    // Source files by number: their paths as the compiler gave them, joined
    // to their folder.
    std::vector<std::string> files;
    // The code of one line: [start, end) of a section, in the program's
    // order. A row that the next one follows at the same address has none
    // (start == end): it still says which line an address begins, as a
    // function's first row does for the line that opens it.
    struct Range {
        std::string section;
        uint32_t start, end;
        uint32_t file, line;
        // Where a statement of the line begins (is_stmt), not code the
        // compiler scheduled in among another line's.
        bool statement;
    };
    std::vector<Range> ranges;
};

// The place an address operand of the program names, by the offset of the
// operand in the section and the value written there; nothing for an
// address that lies in no section (its code is dropped).
using AddressPlace = std::function<std::optional<MipsObject::Place>(uint32_t at, uint32_t value)>;

// Runs the line-number programs of a big-endian .debug_line section. False,
// with the reason, for one that is cut short or malformed.
bool parse_line_programs(const uint8_t *data, size_t size, const AddressPlace &place, LineTable &out,
                         std::string &error);

// An object's line table, its addresses placed by the relocations of its
// .debug_line. False, with the reason, when it has none or it is malformed.
bool read_line_table(const MipsObject &object, LineTable &out, std::string &error);

}  // namespace sim
