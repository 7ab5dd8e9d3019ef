// The board's module objects: 32-bit big-endian MIPS relocatable ELF files,
// read and linked at an address the way the 2.4 kernel's module loader does.
#pragma once

#include "board_interface.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Size of the module record the loader puts at the start of a module's area,
// followed by the module's name.
constexpr uint32_t MIPS_MODULE_RECORD_SIZE = MODULE_RECORD_BYTES;
// The kernel memory that holds every module: no module is larger.
constexpr uint32_t MIPS_MODULE_SPACE = 0x01000000u;

// A module object linked at its address: the bytes to place there and what
// the kernel needs to know of it.
struct MipsImage {
    uint32_t base = 0;
    std::vector<uint8_t> bytes;  // from base on; the module record first
    struct Symbol {
        std::string name;
        uint32_t address;
    };
    std::vector<Symbol> globals;                           // defined global symbols
    std::vector<std::pair<uint32_t, uint32_t>> code;       // executable ranges: start, size
    // Every allocated section of the object, where it was laid out: what a
    // debugger or a coverage count needs to place the object's own addresses.
    struct Section {
        std::string name;
        uint32_t address, size;
    };
    std::vector<Section> sections;
    std::vector<std::pair<uint32_t, uint32_t>> ex_table;   // faulting instruction, its fix-up
    std::pair<uint32_t, uint32_t> ex_table_bounds{};       // its start and end (0, 0: none)
    std::optional<std::pair<uint32_t, uint32_t>> ksymtab;  // export table: start, size
    uint32_t name = 0;                                     // the module's name, behind the record

    uint32_t word(uint32_t address) const;  // a big-endian word of the image
    std::string string_at(uint32_t address) const;
    std::optional<uint32_t> global(const std::string &name) const;
};

// The copy of a module object with its debug information, which the board's
// build puts beside it: <dir>/debug/<name>.o for <dir>/<name>.o.
std::string debug_object_path(const std::string &object_path);

class MipsObject {
public:
    // Reads and checks an object: the headers, that every section is of a type
    // the loader takes and lies inside the file, the symbol and relocation
    // tables, the exception table's entries. False with one line naming the
    // object and what is wrong. The module's name comes from the file's.
    bool read(const std::string &path, std::string &error);
    bool parse(const std::string &name, std::vector<uint8_t> file, std::string &error);
    // Reads a module's copy with debug information (debug_object_path): the
    // same object with its debug sections, which the loader never sees.
    bool read_debug_copy(const std::string &path, std::string &error);

    // What tools that read the object learn of its code (line tables, a
    // coverage count). A section's bytes by name (none: no such section, or
    // one without bytes in the file).
    std::optional<std::vector<uint8_t>> section_bytes(const std::string &name) const;
    // A place in the object: a section and an offset in it.
    struct Place {
        std::string section;
        uint32_t offset;
    };
    // The 32-bit words of a section that its relocations fill in, by their
    // offset in it: the section of the symbol each names, and the symbol's
    // offset there (the word's addend is left in place).
    std::vector<std::pair<uint32_t, Place>> words_relocated(const std::string &name) const;
    // The functions the symbol table defines: name, where each starts, its
    // size in bytes.
    struct Function {
        std::string name;
        Place start;
        uint32_t size;
    };
    std::vector<Function> functions() const;

    // Bytes the linked module takes: the record and the allocated sections.
    uint32_t size() const { return size_; }
    const std::vector<std::string> &tags() const { return tags_; }
    // Undefined symbols (weak ones left out).
    std::vector<std::string> undefined() const;

    // Lays the object out at base, resolves its undefined symbols (resolve
    // gives the address, or nothing when nobody provides the symbol) and
    // applies its relocations. False with one line saying why.
    using Resolver = std::function<std::optional<uint32_t>(const std::string &)>;
    bool link(uint32_t base, const Resolver &resolve, MipsImage &out, std::string &error) const;

private:
    struct Section {
        uint32_t name_at;
        std::string name;
        uint32_t type, flags, offset, size, link, info, align, entsize;
        uint32_t address = 0;  // where it is laid out, for allocated sections
    };
    struct Sym {
        std::string name;
        uint32_t value;
        uint8_t bind, type;
        uint16_t shndx;
        uint32_t size;
    };
    struct Rel {
        uint32_t offset, sym, type;
    };

    bool in_file(const Section &s) const;
    bool read_sections(std::string &error);
    bool read_symbols(std::string &error);
    bool read_relocations(std::string &error);
    bool symbol_address(const Sym &s, const Resolver &resolve, uint32_t base, uint32_t &address,
                        std::string &error) const;
    bool relocate(const Section &target, const std::vector<Rel> &rels, const std::vector<uint32_t> &values,
                  MipsImage &out, std::string &error) const;
    uint32_t get32(uint32_t offset) const;
    uint16_t get16(uint32_t offset) const;

    std::string name_;
    std::string module_;  // the module's name, which the loader keeps behind the record
    std::vector<uint8_t> file_;
    std::vector<Section> sections_;
    std::vector<Sym> symbols_;
    std::vector<std::pair<size_t, std::vector<Rel>>> relocations_;  // target section, its entries
    std::vector<std::string> tags_;
    uint32_t size_ = 0;
    bool debug_copy_ = false;  // debug sections taken
};

}  // namespace sim
