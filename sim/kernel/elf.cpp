/*
 * Reads a 64-bit shared object whole into memory and picks out its load segments, .modinfo
 * strings, export table position and dynamic symbol names. Headers and symbols are copied out
 * through one bounds-checked helper, and names come from the string table their section refers to.
 * A refused file gives false with the reason in `error`.
 */
#include "elf.hpp"

#include <cstring>
#include <elf.h>
#include <fstream>

namespace sim {

namespace {

template <typename T>
bool at(const std::vector<uint8_t> &file, uint64_t offset, T &out)
{
    // Subtracts rather than adding sizeof(T) to the offset, which could wrap for a huge offset;
    // the first test keeps the subtraction from wrapping.
    if (offset > file.size() || file.size() - offset < sizeof(T))
        return false;
    // Copied, because an offset from the file need not be aligned for T.
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

std::string string_at(const std::vector<uint8_t> &file, const Elf64_Shdr &strtab, uint32_t index)
{
    if (index >= strtab.sh_size || strtab.sh_offset + strtab.sh_size > file.size())
        return {};
    const char *start = reinterpret_cast<const char *>(file.data()) + strtab.sh_offset + index;
    // The length is bounded by the table's end, so a last name without its NUL stops there.
    return std::string(start, strnlen(start, strtab.sh_size - index));
}

}  // namespace

std::string module_name(const std::string &path)
{
    // Without a slash, npos + 1 is 0 and the whole path is kept. The name then ends at the first
    // dot: "dir/a.b.so" gives "a".
    std::string base = path.substr(path.find_last_of('/') + 1);
    return base.substr(0, base.find('.'));
}

bool read_file(const std::string &path, std::vector<uint8_t> &out, std::string &error)
{
    // Opened at the end, so that the position is the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    out.resize(size_t(in.tellg()));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(out.data()), std::streamsize(out.size()))) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool read_elf(const std::string &path, ElfInfo &info, std::string &error)
{
    std::vector<uint8_t> file;
    if (!read_file(path, file, error))
        return false;

    Elf64_Ehdr eh;
    if (!at(file, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_type != ET_DYN) {
        error = path + " is not a loadable object";
        return false;
    }
    // Cleared only once the header is accepted: an earlier failure leaves the caller's info as it
    // was, a later one leaves it partly filled.
    info = ElfInfo{};

    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (!at(file, eh.e_phoff + uint64_t(i) * eh.e_phentsize, ph)) {
            error = path + ": bad program header";
            return false;
        }
        // Addresses are as linked, not where the object ends up; the memory size also covers the
        // zero-filled tail that has no bytes in the file.
        if (ph.p_type == PT_LOAD)
            info.segments.emplace_back(ph.p_vaddr, ph.p_memsz);
    }

    // All headers are gathered first, because the name table and a symbol table's strings are
    // found by section index, which may point further on.
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    for (unsigned i = 0; i < eh.e_shnum; ++i)
        if (!at(file, eh.e_shoff + uint64_t(i) * eh.e_shentsize, sections[i])) {
            error = path + ": bad section header";
            return false;
        }
    if (eh.e_shstrndx >= sections.size()) {
        error = path + ": no section names";
        return false;
    }
    const Elf64_Shdr &names = sections[eh.e_shstrndx];

    for (const Elf64_Shdr &sh : sections) {
        std::string name = string_at(file, names, sh.sh_name);
        if (name == ".modinfo" && sh.sh_type == SHT_PROGBITS) {
            if (sh.sh_offset + sh.sh_size > file.size())
                continue;
            const char *p = reinterpret_cast<const char *>(file.data()) + sh.sh_offset;
            const char *end = p + sh.sh_size;
            while (p < end) {
                // Strings are separated by NULs; a run of them, as padding leaves, gives empty
                // strings, which are skipped.
                size_t n = strnlen(p, size_t(end - p));
                if (n)
                    info.tags.emplace_back(p, n);
                p += n + 1;
            }
        } else if (name == "__ksymtab") {
            info.ksymtab_address = sh.sh_addr;
            info.ksymtab_size = sh.sh_size;
        } else if (sh.sh_type == SHT_DYNSYM && sh.sh_entsize == sizeof(Elf64_Sym) &&
                   sh.sh_link < sections.size()) {
            const Elf64_Shdr &strtab = sections[sh.sh_link];
            // Starts at the second entry: ELF reserves the first as a null symbol.
            for (uint64_t off = sh.sh_entsize; off + sh.sh_entsize <= sh.sh_size; off += sh.sh_entsize) {
                Elf64_Sym sym;
                if (!at(file, sh.sh_offset + off, sym))
                    break;
                std::string sname = string_at(file, strtab, sym.st_name);
                int bind = ELF64_ST_BIND(sym.st_info);
                if (sname.empty())
                    continue;
                if (sym.st_shndx == SHN_UNDEF) {
                    // A weak reference may stay unresolved, so it is not listed as needed.
                    if (bind != STB_WEAK)
                        info.undefined.push_back(sname);
                } else if (bind == STB_GLOBAL || bind == STB_WEAK) {
                    // Weak definitions count like global ones; local symbols are left out.
                    info.defined.push_back(sname);
                }
            }
        }
    }
    return true;
}

}  // namespace sim
