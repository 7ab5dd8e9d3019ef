// Arbitrary bytes as a module object for the board's MIPS kernel: `insmod
// PATH` takes any file, and the loader parses it (ELF header, sections,
// symbols, relocations, tags) before anything of it runs.
//
// Each input is parsed and linked in memory, with every symbol it needs given
// an address, so that its relocations are applied; then loaded through the
// kernel from a file, as insmod loads it (but for inputs laid out larger
// than LARGEST_LINKED, which are only parsed). The module code of an input is not
// run: every "init_module" in its bytes is spoilt first, so that the kernel
// refuses it, at the latest once the loader is through with it. The objects the board's build ships, the
// seeds, are the exception: they load, run and unload.
//
// Checked: every refusal is one line that names the object; a refused load
// leaves nothing loaded and no self-check failed; a linked image holds its
// code, export table and exception table within its own bytes; a shipped
// object loads and unloads. Reads outside the file and leaks are the
// sanitizers' to find.
#include "fuzz_util.hpp"

#include "kernel/kernel.hpp"
#include "kernel/mips_object.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using sim::Kernel;

// The shipped objects, as built; wlandrv needs brdio loaded first.
const char *const shipped[] = {"brdio", "tickguard", "zonedark", "zonelit", "wlandrv"};

struct World {
    std::unique_ptr<Kernel> k;
    std::vector<std::string> faults;
    std::vector<std::vector<uint8_t>> seeds;  // in the order of shipped[]
    std::string path;                         // the file each input is written to
    bool verbose = false;                     // FUZZ_VERBOSE: each input's outcome
};
World *w;

void check_refusal(const std::string &why, const std::string &name)
{
    FUZZ_CHECK(why.compare(0, name.size() + 2, name + ": ") == 0);
    FUZZ_CHECK(why.size() > name.size() + 2);
    FUZZ_CHECK(why.find('\n') == std::string::npos);
}

// Parsed and linked at the start of module memory, every undefined symbol
// given an address in the kernel's own region.
// Inputs laid out larger than this are only parsed: linking one costs its
// size in zeroed memory, all the same code, and slows the search down.
constexpr uint32_t LARGEST_LINKED = 256 * 1024;

// False when the input is too large to link.
bool link_in_memory(const std::vector<uint8_t> &bytes)
{
    const std::string name = "input.o";
    sim::MipsObject object;
    std::string error;
    if (!object.parse(name, bytes, error)) {
        check_refusal(error, name);
        return true;
    }
    if (object.size() > LARGEST_LINKED)
        return false;
    constexpr uint32_t BASE = 0xc0000000u;  // module memory
    sim::MipsImage image;
    auto resolve = [](const std::string &symbol) -> std::optional<uint32_t> {
        uint32_t h = 0;
        for (char c : symbol)
            h = h * 31 + uint8_t(c);
        // In the module's own region, so that short jumps link too.
        return BASE | (h & 0x00fffffcu);
    };
    if (!object.link(BASE, resolve, image, error)) {
        check_refusal(error, name);
        return true;
    }
    FUZZ_CHECK(image.base == BASE && image.bytes.size() == object.size());
    auto within = [&](uint32_t start, uint32_t size) {
        return start >= BASE && start - BASE <= image.bytes.size() &&
               image.bytes.size() - (start - BASE) >= size;
    };
    for (auto [start, size] : image.code)
        FUZZ_CHECK(within(start, size));
    if (image.ksymtab)
        FUZZ_CHECK(within(image.ksymtab->first, image.ksymtab->second));
    auto [ex_start, ex_end] = image.ex_table_bounds;
    FUZZ_CHECK(ex_end >= ex_start && (ex_end == 0 || within(ex_start, ex_end - ex_start)));
    return true;
}

void write_input(const std::vector<uint8_t> &bytes)
{
    FILE *f = std::fopen(w->path.c_str(), "wb");
    FUZZ_CHECK(f);
    FUZZ_CHECK(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    FUZZ_CHECK(std::fclose(f) == 0);
}

// A shipped object: it loads, its code runs, and it unloads.
void load_shipped(size_t which)
{
    Kernel &k = *w->k;
    std::string why;
    std::vector<std::string> order;
    if (std::string(shipped[which]) == "wlandrv")
        order.push_back("brdio");
    order.push_back(shipped[which]);
    for (const std::string &m : order)
        if (k.insmod(m, &why) != 0)
            fuzz::fail(__FILE__, __LINE__, ("a shipped object does not load: " + why).c_str());
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (k.rmmod(*it, &why) != 0)
            fuzz::fail(__FILE__, __LINE__, ("a shipped object does not unload: " + why).c_str());
    if (w->verbose)
        std::fprintf(stderr, "%s: loaded, ran and unloaded\n", shipped[which]);
    k.reset();  // the log its code wrote
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    w = new World;
    w->k = std::make_unique<Kernel>(sim::ModuleFlavour::Mips);
    w->k->on_fault([](const std::string &what) { w->faults.push_back(what); });
    for (const char *m : shipped) {
        std::string path = Kernel::default_module_dir(sim::ModuleFlavour::Mips) + "/" + m + ".o";
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f)
            fuzz::fail(__FILE__, __LINE__, ("no shipped object at " + path).c_str());
        std::vector<uint8_t> bytes;
        for (int c; (c = std::fgetc(f)) != EOF;)
            bytes.push_back(uint8_t(c));
        std::fclose(f);
        w->seeds.push_back(std::move(bytes));
    }
    w->verbose = std::getenv("FUZZ_VERBOSE") != nullptr;
    // In memory where there is such a folder: a file is written for every input.
    const char *tmp = std::getenv("TMPDIR");
    if (!tmp || !*tmp)
        tmp = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    w->path = std::string(tmp) + "/fuzzed_module_" + std::to_string(getpid()) + ".o";
    std::atexit([] { unlink(w->path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    for (size_t i = 0; i < w->seeds.size(); ++i)
        if (bytes == w->seeds[i]) {
            load_shipped(i);
            FUZZ_CHECK(w->faults.empty());
            return 0;
        }

    if (!link_in_memory(bytes))
        return 0;
    // No symbol can be named init_module once no such bytes are left: the
    // kernel refuses the object, at the latest when it finds no entry.
    const std::string entry = "init_module";
    for (size_t i = 0; i + entry.size() <= bytes.size(); ++i)
        if (std::equal(entry.begin(), entry.end(), bytes.begin() + long(i)))
            bytes[i] = 'I';
    write_input(bytes);
    Kernel &k = *w->k;
    std::string why;
    int rc = k.insmod(w->path, &why);
    if (w->verbose)
        std::fprintf(stderr, "refused: %s\n", why.c_str());
    FUZZ_CHECK(rc == -ENOEXEC);
    check_refusal(why, w->path);
    FUZZ_CHECK(k.modules().empty());
    FUZZ_CHECK(k.log().empty());
    FUZZ_CHECK(w->faults.empty());
    return 0;
}
