/*
 * Turns a relocatable ELF object into the image of a module placed at a chosen address. Reading
 * checks the header, then takes in sections, symbols and relocations in that order, because each
 * step indexes what the one before has filled. The sections get their places then, as offsets from
 * a base not yet known. Linking adds the base, looks up undefined symbols through the caller's
 * resolver, patches a fresh copy of the bytes and gathers the tables from it. It leaves the parsed
 * object unchanged, so one object can be linked more than once. Each step reports failure by
 * returning false with a message in error.
 */
#include "mips_object.hpp"

#include "endian.hpp"

#include "elf.hpp"
#include "escape.hpp"

#include <cstring>

namespace sim {

namespace {

// ELF constants for 32-bit big-endian MIPS relocatable objects.
constexpr uint16_t ET_REL_ = 1;
constexpr uint16_t EM_MIPS_ = 8;
// Sizes of the ELF header and of one section, symbol and relocation entry in bytes; tables that
// state another entry size are refused.
constexpr uint32_t EHDR_SIZE = 52, SHDR_SIZE = 40, SYM_SIZE = 16, REL_SIZE = 8;

constexpr uint32_t SHT_NULL_ = 0, SHT_PROGBITS_ = 1, SHT_SYMTAB_ = 2, SHT_STRTAB_ = 3, SHT_NOBITS_ = 8,
                   SHT_REL_ = 9, SHT_MIPS_DEBUG_ = 0x70000005, SHT_MIPS_REGINFO_ = 0x70000006,
                   SHT_MIPS_DWARF_ = 0x7000001e;
constexpr uint32_t SHF_WRITE_ = 1, SHF_ALLOC_ = 2, SHF_EXECINSTR_ = 4;
// Indexes from 0xff00 up are markers, not section numbers, so they must never be used to index
// sections_.
constexpr uint16_t SHN_UNDEF_ = 0, SHN_LORESERVE_ = 0xff00, SHN_ABS_ = 0xfff1, SHN_COMMON_ = 0xfff2;
constexpr uint8_t STB_LOCAL_ = 0, STB_WEAK_ = 2;
constexpr uint8_t STT_FUNC_ = 2;

constexpr uint32_t R_MIPS_NONE = 0, R_MIPS_32 = 2, R_MIPS_26 = 4, R_MIPS_HI16 = 5, R_MIPS_LO16 = 6;

std::string hex(uint32_t v)
{
    // The longest result is 0x and eight digits with its ending NUL, 11 bytes.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// The section types the board's module loader takes.
bool loader_takes(uint32_t type)
{
    // One section of another type fails the whole object, even if the section would not be loaded.
    switch (type) {
    case SHT_NULL_:
    case SHT_PROGBITS_:
    case SHT_NOBITS_:
    case SHT_SYMTAB_:
    case SHT_STRTAB_:
    case SHT_REL_:
    case SHT_MIPS_REGINFO_:
    case SHT_MIPS_DEBUG_:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Reads a big-endian word by its linked address, or gives 0 if its four bytes are not all inside
// the image. In an image of 16 bytes, offset 12 is the last that can be read.
uint32_t MipsImage::word(uint32_t address) const
{
    // This wraps when the address lies below the base, so the test of the base must come before
    // any use of the offset.
    uint32_t off = address - base;
    if (address < base || off > bytes.size() || bytes.size() - off < 4)
        return 0;
    return load_be32(bytes.data() + off);
}

// Stops at the NUL or at the end of the image, whichever comes first; an address outside the image
// gives an empty string.
std::string MipsImage::string_at(uint32_t address) const
{
    std::string s;
    for (uint32_t a = address; a >= base && a - base < bytes.size() && bytes[a - base]; ++a)
        s += char(bytes[a - base]);
    return s;
}

// When a name occurs twice the first one wins, in the order of the symbol table, as link() adds
// them.
std::optional<uint32_t> MipsImage::global(const std::string &name) const
{
    for (auto &g : globals)
        if (g.name == name)
            return g.address;
    return std::nullopt;
}

// Neither this nor get16() checks the offset: the caller must have made sure that the bytes are in
// file_.
uint32_t MipsObject::get32(uint32_t offset) const { return load_be32(file_.data() + offset); }

uint16_t MipsObject::get16(uint32_t offset) const { return uint16_t(file_[offset] << 8 | file_[offset + 1]); }

// The debug copy lies in a directory beside the object: a/b.o gives a/debug/b.o, and b.o gives
// debug/b.o.
std::string debug_object_path(const std::string &object_path)
{
    size_t slash = object_path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : object_path.substr(0, slash + 1);
    return dir + "debug/" + object_path.substr(dir.size());
}

// If the file cannot be read, parse() is not run and the object keeps what it held before.
bool MipsObject::read(const std::string &path, std::string &error)
{
    std::vector<uint8_t> file;
    return read_file(path, file, error) && parse(path, std::move(file), error);
}

bool MipsObject::read_debug_copy(const std::string &path, std::string &error)
{
    // The flag makes read_sections() accept DWARF sections as well. It is lowered again whether
    // the read succeeds or not, so that a later read() is strict.
    debug_copy_ = true;
    bool ok = read(path, error);
    debug_copy_ = false;
    return ok;
}

bool MipsObject::parse(const std::string &name, std::vector<uint8_t> file, std::string &error)
{
    // All that an earlier parse left is replaced or cleared first, so an object can be used again.
    // After a failure it holds only what was read up to that point and must not be linked.
    name_ = name;
    module_ = module_name(name);
    file_ = std::move(file);
    sections_.clear();
    symbols_.clear();
    relocations_.clear();
    tags_.clear();
    // The magic is tested before the length, so a short text file is reported as not ELF; only a
    // file of under 4 bytes, or a true ELF start cut short, is called truncated.
    if (file_.size() >= 4 && std::memcmp(file_.data(), "\177ELF", 4) != 0) {
        error = name_ + ": not an ELF object";
        return false;
    }
    if (file_.size() < EHDR_SIZE) {
        error = name_ + ": truncated: shorter than its ELF header";
        return false;
    }
    if (file_[4] != 1 || file_[5] != 2 || get16(16) != ET_REL_ || get16(18) != EM_MIPS_) {
        error = name_ + ": not a 32-bit big-endian MIPS relocatable object";
        return false;
    }
    return read_sections(error) && read_symbols(error) && read_relocations(error);
}

// Whether a section's bytes are in the file: those of every section the
// loader reads from it (a no-bits section has none).
bool MipsObject::in_file(const Section &s) const
{
    // The offset is compared first so that the subtraction cannot wrap. An empty section at the
    // very end of the file passes.
    return s.type != SHT_NOBITS_ && s.offset <= file_.size() && file_.size() - s.offset >= s.size;
}

bool MipsObject::read_sections(std::string &error)
{
    uint32_t shoff = get32(32);
    uint16_t shentsize = get16(46), shnum = get16(48), shstrndx = get16(50);
    // Counts how many whole headers fit behind the offset: with 100 bytes left, 100 / 40 = 2, so
    // three headers are refused. The last test also refuses a count of zero, which makes
    // sections_[shstrndx] valid below.
    if (shentsize != SHDR_SIZE || shoff > file_.size() || (file_.size() - shoff) / SHDR_SIZE < shnum ||
        shstrndx >= shnum) {
        error = name_ + ": truncated: the section headers lie beyond the end of the file";
        return false;
    }
    for (uint16_t i = 0; i < shnum; ++i) {
        uint32_t h = shoff + i * SHDR_SIZE;
        // The header's own address field, at h + 12, is passed over: the layout below decides the
        // address. The name stays empty until the section that holds the names is known to be
        // usable.
        Section s{get32(h),      {},
                  get32(h + 4),  get32(h + 8),
                  get32(h + 16), get32(h + 20),
                  get32(h + 24), get32(h + 28),
                  get32(h + 32), get32(h + 36)};
        if (s.type != SHT_NOBITS_ && !in_file(s)) {
            error = name_ + ": truncated: section " + std::to_string(i) + " lies beyond the end of the file";
            return false;
        }
        sections_.push_back(s);
    }
    const Section &names = sections_[shstrndx];
    // A no-bits section passes the loop above without a check of its bytes, so the section named
    // as the name table must be tested here.
    if (!in_file(names)) {
        error = name_ + ": the section names have no bytes in the file";
        return false;
    }
    for (Section &s : sections_) {
        // The bound ends a name that has no NUL, and gives an empty name when the offset lies
        // beyond the table.
        for (uint32_t a = s.name_at; a < names.size && file_[names.offset + a]; ++a)
            s.name += char(file_[names.offset + a]);
        if (!loader_takes(s.type) && !(debug_copy_ && s.type == SHT_MIPS_DWARF_)) {
            error = name_ + ": section " + printable(s.name, Backslash::Escaped) + " is of type " +
                    hex(s.type) + ", which the loader does not take";
            return false;
        }
        // link() walks this table a whole entry at a time and would otherwise read past its end.
        if (s.name == "__ex_table" && s.size % EX_TABLE_ENTRY_BYTES) {
            error = name_ + ": exception table not of whole " + std::to_string(EX_TABLE_ENTRY_BYTES) +
                    "-byte entries";
            return false;
        }
    }

    // Layout, relative to the module's base: the record and the module's name
    // first, then every allocated section at its alignment, the writable ones
    // last.
    uint64_t at = MIPS_MODULE_RECORD_SIZE + module_.size() + 1;
    for (Section &s : sections_) {
        if (s.name == ".modinfo") {
            if (!in_file(s)) {
                error = name_ + ": section .modinfo has no bytes in the file";
                return false;
            }
            const uint8_t *p = file_.data() + s.offset;
            // Splits the section at its NULs and drops empty strings. The bytes of a=1, NUL, NUL,
            // b=2, NUL move i through 0, 4, 5 and 9 and give two tags; a last string without a NUL
            // is taken up to the section's end.
            for (uint32_t i = 0; i < s.size;) {
                size_t n = strnlen(reinterpret_cast<const char *>(p + i), s.size - i);
                if (n)
                    tags_.emplace_back(reinterpret_cast<const char *>(p + i), n);
                i += uint32_t(n) + 1;
            }
        }
    }
    // Within each pass the sections keep the order of the file. No-bits sections take up space
    // here too, though they have no bytes to copy.
    for (bool writable : {false, true}) {
        for (Section &s : sections_) {
            if (!(s.flags & SHF_ALLOC_) || bool(s.flags & SHF_WRITE_) != writable)
                continue;
            // An alignment of 0 means none, and would divide by zero in the next step.
            uint64_t align = s.align ? s.align : 1;
            // Rounds up to the next multiple: 0x65 at alignment 16 becomes 0x70. The sum is 64
            // bits wide, so a huge section size goes over the limit below instead of wrapping
            // round to a small address.
            at = (at + align - 1) / align * align;
            s.address = uint32_t(at);
            at += s.size;
            if (at > MIPS_MODULE_SPACE) {
                error = name_ + ": section " + printable(s.name, Backslash::Escaped) +
                        " does not fit in module memory";
                return false;
            }
        }
    }
    // The image ends on a multiple of 16: 0x123 becomes 0x130.
    size_ = uint32_t((at + 15) & ~uint64_t(15));
    return true;
}

// Reads the first symbol table and returns. That its bytes are in the file was settled in
// read_sections(); the string table it links to may be a no-bits section and is checked here.
bool MipsObject::read_symbols(std::string &error)
{
    for (const Section &s : sections_) {
        if (s.type != SHT_SYMTAB_)
            continue;
        if (s.entsize != SYM_SIZE || s.link >= sections_.size()) {
            error = name_ + ": bad symbol table";
            return false;
        }
        const Section &strings = sections_[s.link];
        if (!in_file(strings)) {
            error = name_ + ": the symbol names have no bytes in the file";
            return false;
        }
        // Every entry is kept, the unnamed first one included, because relocations name a symbol
        // by its position in the table.
        for (uint32_t off = 0; off + SYM_SIZE <= s.size; off += SYM_SIZE) {
            uint32_t e = s.offset + off;
            // One byte holds both binding and type: 0x12 is binding 1 in the high half and type 2,
            // a function, in the low half.
            Sym sym{{},
                    get32(e + 4),
                    uint8_t(file_[e + 12] >> 4),
                    uint8_t(file_[e + 12] & 15),
                    get16(e + 14),
                    get32(e + 8)};
            for (uint32_t a = get32(e); a < strings.size && file_[strings.offset + a]; ++a)
                sym.name += char(file_[strings.offset + a]);
            // A common symbol belongs to no section, so the layout has no room for it and
            // symbol_address() would give it 0.
            if (sym.shndx == SHN_COMMON_) {
                error = name_ + ": common symbol " + printable(sym.name, Backslash::Escaped) +
                        " (build with -fno-common)";
                return false;
            }
            // symbol_address() indexes sections_ with this number unchecked. The reserved indexes
            // pass, as they are handled there by value.
            if (sym.shndx != SHN_UNDEF_ && sym.shndx < SHN_LORESERVE_ && sym.shndx >= sections_.size()) {
                error = name_ + ": symbol " + printable(sym.name, Backslash::Escaped) +
                        " in a section that does not exist";
                return false;
            }
            symbols_.push_back(sym);
        }
        return true;
    }
    error = name_ + ": no symbol table";
    return false;
}

bool MipsObject::read_relocations(std::string &error)
{
    for (const Section &s : sections_) {
        if (s.type != SHT_REL_)
            continue;
        // The info field is the index of the section to be patched.
        if (s.info >= sections_.size() || s.entsize != REL_SIZE) {
            error = name_ + ": bad relocation section " + printable(s.name, Backslash::Escaped);
            return false;
        }
        // Relocations of sections that are not loaded (debug records) are
        // left alone, as the loader leaves those sections.
        if (!(sections_[s.info].flags & SHF_ALLOC_))
            continue;
        std::vector<Rel> rels;
        for (uint32_t off = 0; off + REL_SIZE <= s.size; off += REL_SIZE) {
            // The upper 24 bits are the symbol's index and the low 8 the type: 0x502 is symbol 5,
            // type 2, a 32-bit word.
            uint32_t info = get32(s.offset + off + 4);
            Rel r{get32(s.offset + off), info >> 8, info & 0xff};
            if (r.sym >= symbols_.size()) {
                error = name_ + ": relocation in " + printable(s.name, Backslash::Escaped) +
                        " names symbol " + std::to_string(r.sym) + ", which does not exist";
                return false;
            }
            const Section &target = sections_[s.info];
            // Each relocation patches four bytes, so in a section of 0x40 bytes 0x3c is the last
            // offset taken. relocate() relies on this and checks no bounds itself.
            if (r.offset > target.size || target.size - r.offset < 4) {
                error = name_ + ": relocation at " + hex(r.offset) + " lies outside its section " +
                        printable(target.name, Backslash::Escaped);
                return false;
            }
            // relocate() passes over a type it does not know without a word, so such a type must
            // be stopped here.
            if (r.type != R_MIPS_NONE && r.type != R_MIPS_32 && r.type != R_MIPS_26 &&
                r.type != R_MIPS_HI16 && r.type != R_MIPS_LO16) {
                error = name_ + ": unknown relocation type " + std::to_string(r.type) + " in " +
                        printable(s.name, Backslash::Escaped);
                return false;
            }
            rels.push_back(r);
        }
        relocations_.emplace_back(s.info, std::move(rels));
    }
    return true;
}

// Gives a copy of the bytes as they stand in the file, before any relocation; a no-bits section
// counts as not found.
std::optional<std::vector<uint8_t>> MipsObject::section_bytes(const std::string &name) const
{
    for (const Section &s : sections_)
        if (s.name == name && in_file(s))
            return std::vector<uint8_t>(file_.begin() + s.offset, file_.begin() + s.offset + s.size);
    return std::nullopt;
}

// Goes through the relocation sections in the file rather than relocations_, because that list
// leaves out sections that are not loaded. Entries that are not 32-bit words, or whose symbol lies
// in no section of this object, are skipped without an error. The place returned is the symbol's
// own: an addend held in the relocated word is not added.
std::vector<std::pair<uint32_t, MipsObject::Place>> MipsObject::words_relocated(const std::string &name) const
{
    std::vector<std::pair<uint32_t, Place>> out;
    for (const Section &s : sections_) {
        if (s.type != SHT_REL_ || s.entsize != REL_SIZE || s.info >= sections_.size() ||
            sections_[s.info].name != name || !in_file(s))
            continue;
        for (uint32_t off = 0; off + REL_SIZE <= s.size; off += REL_SIZE) {
            uint32_t info = get32(s.offset + off + 4);
            uint32_t sym = info >> 8;
            if ((info & 0xff) != R_MIPS_32 || sym >= symbols_.size())
                continue;
            const Sym &target = symbols_[sym];
            if (target.shndx == SHN_UNDEF_ || target.shndx >= sections_.size())
                continue;
            out.push_back({get32(s.offset + off), {sections_[target.shndx].name, target.value}});
        }
    }
    return out;
}

// The places are offsets within a section, not linked addresses, so this can be called before
// link().
std::vector<MipsObject::Function> MipsObject::functions() const
{
    std::vector<Function> out;
    for (const Sym &s : symbols_)
        if (s.type == STT_FUNC_ && !s.name.empty() && s.shndx != SHN_UNDEF_ && s.shndx < sections_.size())
            out.push_back({s.name, {sections_[s.shndx].name, s.value}, s.size});
    return out;
}

// Weak symbols are left out because link() gives them 0 when nothing resolves them. The test for a
// name drops the table's empty first entry.
std::vector<std::string> MipsObject::undefined() const
{
    std::vector<std::string> names;
    for (const Sym &s : symbols_)
        if (s.shndx == SHN_UNDEF_ && !s.name.empty() && s.bind != STB_WEAK_)
            names.push_back(s.name);
    return names;
}

// A symbol in a section moves with the base: base 0xc0000000, section at 0x100 and value 0x24 give
// 0xc0000124. An absolute symbol keeps its value wherever the module is placed. A weak symbol that
// nothing resolves becomes 0, which code can test for.
bool MipsObject::symbol_address(const Sym &s, const Resolver &resolve, uint32_t base, uint32_t &address,
                                std::string &error) const
{
    if (s.shndx == SHN_UNDEF_) {
        if (s.name.empty()) {
            address = 0;
            return true;
        }
        std::optional<uint32_t> a = resolve(s.name);
        if (!a && s.bind != STB_WEAK_) {
            error = name_ + ": unresolved symbol " + printable(s.name, Backslash::Escaped);
            return false;
        }
        address = a.value_or(0);
    } else if (s.shndx == SHN_ABS_) {
        address = s.value;
    } else if (s.shndx >= SHN_LORESERVE_) {
        address = 0;
    } else {
        address = base + sections_[s.shndx].address + s.value;
    }
    return true;
}

bool MipsObject::link(uint32_t base, const Resolver &resolve, MipsImage &out, std::string &error) const
{
    out = MipsImage{};
    out.base = base;
    // The zeros serve as the contents of no-bits sections, the gaps between sections and the NUL
    // behind the module's name.
    out.bytes.assign(size_, 0);
    out.name = base + MIPS_MODULE_RECORD_SIZE;
    std::memcpy(out.bytes.data() + MIPS_MODULE_RECORD_SIZE, module_.data(), module_.size());
    for (const Section &s : sections_)
        if ((s.flags & SHF_ALLOC_) && s.type != SHT_NOBITS_)
            std::memcpy(out.bytes.data() + s.address, file_.data() + s.offset, s.size);

    // Runs parallel to symbols_, so that a relocation's symbol index finds its address directly.
    std::vector<uint32_t> values(symbols_.size(), 0);
    for (size_t i = 0; i < symbols_.size(); ++i) {
        const Sym &s = symbols_[i];
        if (!symbol_address(s, resolve, base, values[i], error))
            return false;
        // Weak definitions count as global here; undefined names do not, as they belong to another
        // module or the kernel.
        if (s.bind != STB_LOCAL_ && !s.name.empty() && s.shndx != SHN_UNDEF_)
            out.globals.push_back({s.name, values[i]});
    }
    for (auto &[target, rels] : relocations_)
        if (!relocate(sections_[target], rels, values, out, error))
            return false;

    // This has to follow relocation: only then do the words of the exception table hold final
    // addresses.
    for (const Section &s : sections_) {
        if (!(s.flags & SHF_ALLOC_))
            continue;
        out.sections.push_back({s.name, base + s.address, s.size});
        if (s.flags & SHF_EXECINSTR_)
            out.code.emplace_back(base + s.address, s.size);
        if (s.name == "__ksymtab")
            out.ksymtab.emplace(base + s.address, s.size);
        if (s.name == "__ex_table") {
            uint32_t start = base + s.address;
            out.ex_table_bounds = {start, start + s.size};
            for (uint32_t at = start; at < start + s.size; at += EX_TABLE_ENTRY_BYTES) {
                uint32_t insn = out.word(at + EX_TABLE_INSN);
                // The kernel finds an entry by halving the table: one out of
                // order may never be found, and its fault would bring the
                // kernel down.
                if (!out.ex_table.empty() && insn < out.ex_table.back().first) {
                    // Entries count from 0: for instructions at 0x10, 0x40 and 0x20 the message
                    // says that entry 2 lies below entry 1. Equal addresses pass.
                    error = name_ + ": exception table out of order: entry " +
                            std::to_string(out.ex_table.size()) + " lies below entry " +
                            std::to_string(out.ex_table.size() - 1);
                    return false;
                }
                out.ex_table.emplace_back(insn, out.word(at + EX_TABLE_FIXUP));
            }
        }
    }
    return true;
}

// The relocations the objects use: 32-bit words, 26-bit jumps within the
// 256 MB region, and high/low 16-bit halves, each high half paired with the
// low half that follows it.
bool MipsObject::relocate(const Section &target, const std::vector<Rel> &rels,
                          const std::vector<uint32_t> &values, MipsImage &out, std::string &error) const
{
    // High halves waiting for their low half: place in the section, symbol.
    std::vector<std::pair<uint32_t, uint32_t>> pending_hi;
    for (const Rel &r : rels) {
        uint32_t place = out.base + target.address + r.offset;
        uint8_t *p = out.bytes.data() + target.address + r.offset;
        // The addend is whatever stands at the place already, as these relocation entries carry
        // none. Patching the same bytes twice would therefore add the symbol twice.
        uint32_t insn = load_be32(p);
        uint32_t s = values[r.sym];
        switch (r.type) {
        case R_MIPS_NONE:
            break;
        case R_MIPS_32:
            store_be32(p, insn + s);
            break;
        case R_MIPS_26: {
            uint32_t addend = (insn & 0x03ffffffu) << 2;
            // For a symbol that is not local the addend is signed: a field of 0x03ffffff becomes
            // 0x0ffffffc after the shift, and 0xfffffffc, that is -4, here. For a local one it
            // stays an unsigned offset.
            if (symbols_[r.sym].bind != STB_LOCAL_ && (addend & 0x08000000u))
                addend |= 0xf0000000u;
            // The region is taken from place + 4 because the CPU takes the top four bits of the
            // target from the delay slot's address: a jump at 0xcffffffc lands in the region of
            // 0xd0000000.
            uint32_t to = s + addend;
            // A 26-bit jump stays in its 256 MiB region: from module memory
            // (kseg2) it never reaches the kernel's own code (kseg0).
            if ((to & 0xf0000000u) != ((place + 4) & 0xf0000000u)) {
                const std::string &callee = symbols_[r.sym].name;
                error =
                    name_ + ": 26-bit jump in " + printable(target.name, Backslash::Escaped) +
                    " cannot reach " +
                    (callee.empty() ? hex(to) : printable(callee, Backslash::Escaped) + " at " + hex(to)) +
                    " (a short call?)";
                return false;
            }
            // The opcode stays and the target goes in as a count of words: a jal to 0xc0001230
            // becomes 0x0c00048c.
            store_be32(p, (insn & 0xfc000000u) | ((to >> 2) & 0x03ffffffu));
            break;
        }
        case R_MIPS_HI16:
            // The high half cannot be worked out yet, since the sign of the low half decides
            // whether it must be one greater.
            pending_hi.emplace_back(r.offset, r.sym);
            break;
        case R_MIPS_LO16: {
            int32_t lo = int16_t(insn & 0xffff);
            for (auto it = pending_hi.begin(); it != pending_hi.end();) {
                // Pairs are matched by symbol, so a high half for another symbol goes on waiting.
                // Several high halves may share one low half.
                if (it->second != r.sym) {
                    ++it;
                    continue;
                }
                uint8_t *h = out.bytes.data() + target.address + it->first;
                uint32_t hi_insn = load_be32(h);
                uint32_t value = ((hi_insn & 0xffff) << 16) + uint32_t(lo) + s;
                // The CPU sign-extends the low half, so adding 0x8000 makes up for it in advance.
                // For 0xc0018000 the high half becomes 0xc002, and the low half 0x8000 counts as
                // -0x8000, which gives 0xc0018000 again.
                store_be32(h, (hi_insn & 0xffff0000u) | (((value + 0x8000) >> 16) & 0xffff));
                it = pending_hi.erase(it);
            }
            // Any carry out of the low 16 bits is dropped here, as the high half has taken it in.
            // A further low half for the same symbol is patched alone.
            store_be32(p, (insn & 0xffff0000u) | ((uint32_t(lo) + s) & 0xffff));
            break;
        }
        }
    }
    // A high half still waiting has not been patched, and its instruction would load a wrong
    // address.
    if (!pending_hi.empty()) {
        error =
            name_ + ": high half in " + printable(target.name, Backslash::Escaped) + " without its low half";
        return false;
    }
    return true;
}

}  // namespace sim
