/*
 * Decodes big-endian DWARF line-number programs into section ranges, each tied to a file and a
 * line. read_line_table fetches the section and wraps its relocations in a lookup, then
 * parse_line_programs calls run_program until the bytes are used up. There, opcodes move a state,
 * and append pairs the previous row with the current state, so a range is known only once the row
 * after it arrives. The programs share one LineTable, which is why each shifts its file numbers by
 * the files already listed. The first malformed program ends the parse.
 */
#include "dwarf_lines.hpp"

#include <algorithm>
#include <map>

namespace sim {

namespace {

// Standard opcodes of the line-number program.
enum : uint8_t {
    LNS_copy = 1,
    LNS_advance_pc,
    LNS_advance_line,
    LNS_set_file,
    LNS_set_column,
    LNS_negate_stmt,
    LNS_set_basic_block,
    LNS_const_add_pc,
    LNS_fixed_advance_pc,
    LNS_set_prologue_end,
    LNS_set_epilogue_begin,
    LNS_set_isa,
};
// Extended opcodes, behind a 0 and their length.
enum : uint8_t { LNE_end_sequence = 1, LNE_set_address, LNE_define_file, LNE_set_discriminator };

// Reads a section's bytes in order, each read checked against its end.
struct Reader {
    const uint8_t *data;
    size_t at, end;
    // Never set back to true, so a caller can make several reads and test once afterwards.
    bool ok = true;

    // Compares by subtraction because at + n could overflow; this relies on at never passing end.
    bool has(size_t n)
    {
        if (end - at < n)
            ok = false;
        return ok;
    }
    // Takes all n bytes (at most 8) or none. The 0 of a failed read can be told from a real 0 only
    // by ok.
    uint64_t big(unsigned n)
    {
        uint64_t v = 0;
        if (!has(n))
            return 0;
        for (unsigned i = 0; i < n; ++i)
            v = v << 8 | data[at++];
        return v;
    }
    uint8_t u8() { return uint8_t(big(1)); }
    // Seven bits a byte, lowest first: 0x90 0x03 gives 0x10 + (3 << 7) = 400. Bits that do not fit
    // in 64 are dropped, but their bytes are still consumed so that the reader stays in step.
    uint64_t uleb()
    {
        uint64_t v = 0;
        for (unsigned shift = 0;; shift += 7) {
            if (!has(1))
                return 0;
            uint8_t b = data[at++];
            if (shift < 64)
                v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
    }
    int64_t sleb()
    {
        uint64_t v = 0;
        unsigned shift = 0;
        uint8_t b = 0;
        do {
            if (!has(1))
                return 0;
            b = data[at++];
            if (shift < 64)
                v |= uint64_t(b & 0x7f) << shift;
            shift += 7;
        } while (b & 0x80);
        // Bit 6 of the last byte is the sign: the single byte 0x7d reads as 125, and filling the
        // bits from 7 up makes it -3. At a shift of 64 or more there is nothing left to fill, and
        // shifting that far would be undefined.
        if (shift < 64 && (b & 0x40))
            v |= ~uint64_t(0) << shift;
        return int64_t(v);
    }
    // Consumes the terminating zero without returning it. A string that reaches the end without
    // one comes back as far as it was read, with ok false.
    std::string string()
    {
        std::string s;
        while (has(1) && data[at])
            s += char(data[at++]);
        if (has(1))
            ++at;
        return s;
    }
};

std::string joined(const std::string &dir, const std::string &name)
{
    if (dir.empty() || name.starts_with('/'))
        return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// One program: its header, then its rows, turned into ranges as they come.
bool run_program(Reader &r, const AddressPlace &place, LineTable &out, std::string &error)
{
    const size_t unit_start = r.at;
    uint64_t length = r.big(4);
    unsigned offset_size = 4;
    if (length == 0xffffffffu) {  // the 64-bit format
        length = r.big(8);
        offset_size = 8;
    }
    if (!r.ok || length > r.end - r.at) {
        error = "line program at " + std::to_string(unit_start) + " runs past the end of .debug_line";
        return false;
    }
    Reader unit{r.data, r.at, r.at + size_t(length)};
    // The outer reader moves to the next program now, whatever the code below consumes; from here
    // unit alone bounds the reads.
    r.at = unit.end;
    uint16_t version = uint16_t(unit.big(2));
    // A failed read also yields version 0; testing ok first leaves that case to the header check
    // below, which gives the right reason.
    if (unit.ok && (version < 2 || version > 4)) {
        error = "line program at " + std::to_string(unit_start) + " is of version " +
                std::to_string(version) + " (2 to 4 are read)";
        return false;
    }
    uint64_t header_length = unit.big(offset_size);
    if (!unit.ok || header_length > unit.end - unit.at) {
        error = "line program at " + std::to_string(unit_start) + ": header runs past its end";
        return false;
    }
    const size_t program = unit.at + size_t(header_length);
    const uint8_t min_length = unit.u8();
    // Headers before version 4 have no such field. With 1, op_index stays 0 and each operation is
    // a whole instruction.
    const uint8_t max_ops = version >= 4 ? unit.u8() : 1;
    const bool default_is_stmt = unit.u8() != 0;
    const int8_t line_base = int8_t(unit.u8());
    const uint8_t line_range = unit.u8();
    const uint8_t opcode_base = unit.u8();
    if (unit.ok && (line_range == 0 || max_ops == 0 || opcode_base == 0)) {
        error = "line program at " + std::to_string(unit_start) +
                ": a line range, operation count or opcode base of 0";
        return false;
    }
    // Indexed by opcode, with entry 0 unused: how many LEB128 operands to skip for an opcode that
    // is not handled below.
    std::vector<uint8_t> operands(opcode_base, 0);
    for (unsigned i = 1; i < opcode_base; ++i)
        operands[i] = unit.u8();
    std::vector<std::string> dirs{""};  // 0: the compilation's folder, which the program does not name
    for (std::string d; unit.ok && !(d = unit.string()).empty();)
        dirs.push_back(d);
    // If 5 files are already listed, first_file is 5, the empty entry takes index 5 and this
    // program's file 1 lands at 6, so first_file + number is the index in out.files.
    const uint32_t first_file = uint32_t(out.files.size());
    out.files.emplace_back();  // file 0 names none before version 5
    // Also serves LNE_define_file, whose files take the numbers after the header's. A folder
    // number outside the list leaves the name without a folder.
    auto file_entry = [&](std::string name) {
        uint64_t dir = unit.uleb();
        unit.uleb();  // time
        unit.uleb();  // length
        out.files.push_back(joined(dir < dirs.size() ? dirs[dir] : "", name));
    };
    for (std::string name; unit.ok && unit.at < program && !(name = unit.string()).empty();)
        file_entry(name);
    if (!unit.ok || unit.at > program) {
        error = "line program at " + std::to_string(unit_start) + ": header runs past its end";
        return false;
    }
    // Skips whatever header_length covers beyond the fields read above.
    unit.at = program;

    // The state machine's registers that make ranges: the address as a
    // place, the file and the line.
    struct State {
        // Empty until LNE_set_address, and again when place finds nothing; rows are still run then
        // but make no range.
        std::optional<MipsObject::Place> address;
        uint64_t op_index = 0;
        uint64_t file = 1;
        int64_t line = 1;
        bool is_stmt;
        // Wrapping, as the register may be driven anywhere: a line out of
        // range makes no range.
        void move_line(int64_t by) { line = int64_t(uint64_t(line) + uint64_t(by)); }
    } state{.is_stmt = default_is_stmt};
    std::optional<State> row;  // the last row, until the next one ends its range
    // A row at the end of a sequence begins nothing: only one before it with
    // code makes a range.
    auto append = [&](bool ending = false) {
        if (row && row->address && state.address && row->address->section == state.address->section &&
            (ending ? state.address->offset > row->address->offset
                    : state.address->offset >= row->address->offset) &&
            // Line 0 is code of no line; file 0 names none before version 5.
            row->line > 0 && row->line <= INT32_MAX && row->file > 0 &&
            row->file < out.files.size() - first_file)
            out.ranges.push_back({row->address->section, row->address->offset, state.address->offset,
                                  uint32_t(first_file + row->file), uint32_t(row->line), row->is_stmt});
        // A statement that begins here goes on through the rows of its line
        // that follow at the same address (views of it).
        bool same = row && row->address && state.address && row->address->section == state.address->section &&
                    row->address->offset == state.address->offset && row->file == state.file &&
                    row->line == state.line;
        bool statement = state.is_stmt || (same && row->is_stmt);
        row = state;
        row->is_stmt = statement;
    };
    auto advance = [&](uint64_t operations) {
        // The address moves by whole instructions and the rest stays in op_index: with min_length
        // 4, max_ops 2 and op_index 1, advancing by 2 makes 3 operations, so 4 bytes are added and
        // op_index is 1 again.
        if (state.address)
            state.address->offset += uint32_t(min_length * ((state.op_index + operations) / max_ops));
        state.op_index = (state.op_index + operations) % max_ops;
    };
    while (unit.ok && unit.at < unit.end) {
        uint8_t op = unit.u8();
        if (op >= opcode_base) {
            // One byte moves address and line and adds a row. With opcode_base 13, line_base -5
            // and line_range 14, opcode 75 adjusts to 62: 62 / 14 = 4 operations forward and -5 +
            // 62 % 14 = 1 line down.
            uint8_t adjusted = uint8_t(op - opcode_base);
            advance(adjusted / line_range);
            state.move_line(line_base + adjusted % line_range);
            append();
            continue;
        }
        switch (op) {
        case 0: {
            uint64_t size = unit.uleb();
            if (!unit.ok || size == 0 || size > unit.end - unit.at) {
                error =
                    "line program at " + std::to_string(unit_start) + ": extended opcode runs past its end";
                return false;
            }
            const size_t next = unit.at + size_t(size);
            uint8_t ext = unit.u8();
            if (ext == LNE_end_sequence) {
                append(true);
                // Forgetting both state and row keeps a range from stretching from one sequence
                // into the next.
                state = State{.is_stmt = default_is_stmt};
                row.reset();
            } else if (ext == LNE_set_address) {
                // The operand's width is what the opcode's length leaves after its own byte: a
                // size of 5 means 4 bytes.
                unsigned bytes = unsigned(next - unit.at);
                if (bytes == 0 || bytes > 8) {
                    error = "line program at " + std::to_string(unit_start) + ": an address of " +
                            std::to_string(bytes) + " bytes";
                    return false;
                }
                // Saved before the read moves unit.at, since the relocation is looked up by where
                // the operand starts. unit shares the section's data pointer, so this is an offset
                // in the whole section, not in the program.
                uint32_t operand_at = uint32_t(unit.at);
                state.address = place(operand_at, uint32_t(unit.big(bytes)));
                state.op_index = 0;
            } else if (ext == LNE_define_file) {
                file_entry(unit.string());
            } else if (ext == LNE_set_discriminator) {
                unit.uleb();
            }
            if (unit.at > next) {
                error =
                    "line program at " + std::to_string(unit_start) + ": extended opcode runs past its end";
                return false;
            }
            // Also steps over the operands of extended opcodes not handled above.
            unit.at = next;
            break;
        }
        case LNS_copy:
            append();
            break;
        case LNS_advance_pc:
            advance(unit.uleb());
            break;
        case LNS_advance_line:
            state.move_line(unit.sleb());
            break;
        case LNS_set_file:
            // Any number is taken here; append makes no range for one outside the program's files.
            state.file = unit.uleb();
            break;
        case LNS_const_add_pc:
            // The address step of special opcode 255, without its line change or row: with
            // opcode_base 13 and line_range 14, 242 / 14 = 17 operations.
            advance((255 - opcode_base) / line_range);
            break;
        case LNS_fixed_advance_pc:
            if (state.address)
                state.address->offset += uint32_t(unit.big(2));
            state.op_index = 0;
            break;
        case LNS_negate_stmt:
            state.is_stmt = !state.is_stmt;
            break;
        case LNS_set_basic_block:
        case LNS_set_prologue_end:
        case LNS_set_epilogue_begin:
            break;  // what makes no range
        default:
            // set_column, set_isa and opcodes of later versions: their
            // operands skipped as the header counts them.
            for (unsigned i = 0; i < operands[op]; ++i)
                unit.uleb();
        }
    }
    if (!unit.ok) {
        error = "line program at " + std::to_string(unit_start) + " is cut short";
        return false;
    }
    return true;
}

}  // namespace

bool parse_line_programs(const uint8_t *data, size_t size, const AddressPlace &place, LineTable &out,
                         std::string &error)
{
    out = LineTable{};
    Reader r{data, 0, size};
    // Ends because run_program either fails or moves r.at past at least the 4 bytes of a length.
    while (r.at < r.end)
        if (!run_program(r, place, out, error))
            return false;
    return true;
}

bool read_line_table(const MipsObject &object, LineTable &out, std::string &error)
{
    std::optional<std::vector<uint8_t>> lines = object.section_bytes(".debug_line");
    if (!lines || lines->empty()) {
        error = "no line information (.debug_line)";
        return false;
    }
    std::map<uint32_t, MipsObject::Place> relocated;
    for (auto &[at, place] : object.words_relocated(".debug_line"))
        relocated[at] = place;
    // The word in the section is added to the relocation's offset: offset 0x40 with a written
    // value of 8 is 0x48. An operand without a relocation gets no place, so the rows behind it
    // make no range.
    auto place = [&](uint32_t at, uint32_t value) -> std::optional<MipsObject::Place> {
        auto it = relocated.find(at);
        if (it == relocated.end())
            return std::nullopt;
        return MipsObject::Place{it->second.section, it->second.offset + value};
    };
    return parse_line_programs(lines->data(), lines->size(), place, out, error);
}

}  // namespace sim
