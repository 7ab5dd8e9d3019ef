#include "console_program.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#ifndef BOARD_TARVEX
#error "BOARD_TARVEX: the board's copy of the console program"
#endif
#ifndef BOARD_MIPS_TARVEX
#error "BOARD_MIPS_TARVEX: the board build's MIPS copy of the console program"
#endif
#ifndef BOARD_QEMU_CPU
#error "BOARD_QEMU_CPU: the CPU the emulator runs the board's MIPS programs on"
#endif

namespace board {

namespace {

constexpr const char *kEmulator = "qemu-mips-static";

std::string on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = (end > at ? dirs.substr(at, end - at) : ".") + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return "";
}

}  // namespace

bool console_program(const ModuleSource &modules, const std::vector<std::string> &words, ConsoleProgram &out)
{
    out = {};
    if (modules.flavour == sim::ModuleFlavour::Host) {
        out.file = BOARD_TARVEX;
        out.argv = {"tarvex"};
        out.name = "tarvex";
    } else {
        std::string emulator = on_path(kEmulator);
        if (emulator.empty()) {
            std::fprintf(stderr, "board: --mips: %s not found (scripts/deps board-mips installs it)\n",
                         kEmulator);
            return false;
        }
        if (access(BOARD_MIPS_TARVEX, X_OK) != 0) {
            std::fprintf(
                stderr,
                "board: --mips: the board build's tarvex %s is missing (./scripts/board --mips builds it)\n",
                BOARD_MIPS_TARVEX);
            return false;
        }
        // The emulator names the guest program "tarvex", as the board's shell
        // would, and runs it on a CPU that traps what the board's lacks.
        out.file = emulator;
        out.argv = {emulator, "-cpu", BOARD_QEMU_CPU, "-0", "tarvex", BOARD_MIPS_TARVEX};
        out.name = std::string("tarvex (") + kEmulator + ")";
        std::fprintf(
            stderr,
            "board: console: %s running %s (MIPS); modules: the MIPS objects in %s (on the emulated CPU)\n",
            emulator.c_str(), BOARD_MIPS_TARVEX, modules.folder().c_str());
    }
    out.argv.insert(out.argv.end(), words.begin(), words.end());
    return true;
}

}  // namespace board
