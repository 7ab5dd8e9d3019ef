// What the loader learns from a module's object file before loading it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct ElfInfo {
    std::vector<std::string> undefined;  // dynamic symbols the object needs (weak ones left out)
    std::vector<std::string> defined;    // global dynamic symbols it defines
    std::vector<std::string> tags;       // strings of the .modinfo section
    uint64_t ksymtab_address = 0;        // the export table, relative to the load base
    uint64_t ksymtab_size = 0;
    std::vector<std::pair<uint64_t, uint64_t>> segments;  // loaded ranges: start, size
};

// A module's name: its object's file name up to the first dot.
std::string module_name(const std::string &path);

// Reads a whole file in one go (every boot of the board loads its modules
// again). False, with the reason in error, when it cannot be read.
bool read_file(const std::string &path, std::vector<uint8_t> &out, std::string &error);

// Reads a 64-bit little-endian shared object. False, with the reason in
// error, when the file is missing or not such an object.
bool read_elf(const std::string &path, ElfInfo &info, std::string &error);

}  // namespace sim
