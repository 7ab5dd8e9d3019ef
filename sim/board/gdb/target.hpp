// The board's CPU as the debugger is told of it: the target description
// (a 32-bit big-endian MIPS with the features GDB requires of one), the
// registers in its numbering, and the modules as a library list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gdb {

// GDB's MIPS numbering: r0-r31, status, lo, hi, badvaddr, cause, pc, then
// f0-f31, fcsr and fir of the floating-point unit the board does not have.
constexpr unsigned REGISTERS = 72;
constexpr unsigned PC_REGISTER = 37;
constexpr unsigned FIRST_FPU_REGISTER = 38;

const std::string &target_xml();

// The CPU's own number of a register (MipsCpu::DebugRegister), or nothing
// for one of the floating-point unit's.
std::optional<unsigned> cpu_register(unsigned gdb_register);

// One module as a relocatable object, placed section by section.
struct Library {
    std::string path;  // the object with its debug information
    struct Section {
        std::string name;
        uint32_t address;
    };
    std::vector<Section> sections;
};
std::string library_list_xml(const std::vector<Library> &libraries);

// What a qXfer read of `offset`, `length` gets of `document`: "m" and more
// to come, or "l" and the last of it.
std::string xfer_chunk(const std::string &document, size_t offset, size_t length);

}  // namespace gdb
