// Simulated board time per host second: all four modules and the wireless
// driver loaded, the radio ready and blinking, and a keeper sending a request
// to /dev/watchdog every 10 s. With --polls N only brdio runs, for N polls,
// so that an instruction counter can be read per poll; with --count on the
// MIPS flavour the emulated instructions per poll are counted and printed
// (counting slows the emulated CPU down, so a host count is made without).
// --flavour host|mips picks the module objects; without it a day run is made
// on both, one after the other in the same process, and the MIPS flavour's
// pace is printed as a share of the host flavour's. --emulator prints what
// the emulated CPU costs by itself: an empty call into module code, and each
// kind of step a poll takes on top of it. --debugger N (MIPS flavour) runs
// with a debugger attached to the emulated CPU and N breakpoints set where
// the run never goes (the last word of each loaded module's code, in load
// order), as a debugger that waits for a stop would leave them.
#include "kernel/kernel.hpp"
#include "kernel/endian.hpp"
#include "kernel/mips_cpu.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint64_t KEEPER_TICKS = 10 * HZ;

int fail(const char *what)
{
    std::fprintf(stderr, "kernel_bench: %s\n", what);
    return 1;
}

sim::ModuleFlavour flavour = sim::ModuleFlavour::Host;
bool both = true;
int breakpoints = -1;  // with a debugger attached: how many; -1: none attached

// A debugger that is never asked to hold the CPU: its breakpoints are not met.
struct Watching : sim::MipsCpu::Debugger {
    bool stopped(Stop why, uint32_t) override
    {
        if (why != Stop::Entry)
            std::fprintf(stderr, "kernel_bench: a breakpoint was met\n"), std::abort();
        return false;
    }
    void images_changed() override {}
    bool holds_entry() override { return false; }
} watching;

bool attach_debugger(sim::Kernel &k)
{
    if (breakpoints < 0)
        return true;
    if (!k.cpu())
        return fail("--debugger needs the MIPS flavour"), false;
    k.cpu()->attach(&watching);
    int set = 0;
    for (const std::string &m : k.modules())
        for (const sim::Kernel::PlacedSection &s : k.module_sections(m))
            if (set < breakpoints && s.name == ".text" && k.cpu()->add_breakpoint(s.address + s.size - 4))
                ++set;
    if (set < breakpoints)
        return fail("fewer modules than breakpoints asked for"), false;
    return true;
}

// Simulated seconds per host second, or 0 when the run failed.
double day_run(double days)
{
    sim::Kernel k{flavour};
    k.set_tracing(false);
    std::string_view names = KERNEL_MODULE_NAMES;
    for (size_t at = 0; at <= names.size();) {
        size_t end = std::min(names.find(',', at), names.size());
        if (k.insmod(std::string(names.substr(at, end - at))) != 0)
            return fail("a module did not load"), 0;
        at = end + 1;
    }
    if (!attach_debugger(k))
        return 0;
    k.wlan_ready();
    int fd = k.open(k.init_task(), WATCHDOG_MAJOR, 0);
    if (fd < 0)
        return fail("cannot open the watchdog"), 0;

    const uint64_t end = uint64_t(days * 86400 * HZ);
    uint64_t requests = 0;
    auto start = std::chrono::steady_clock::now();
    for (uint64_t t = KEEPER_TICKS; t <= end; t += KEEPER_TICKS) {
        k.advance_to(t);
        k.wlan_blink();
        k.ioctl(fd, 0, 0);
        ++requests;
    }
    k.advance_to(end);
    double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double simulated = double(end) / HZ;

    std::printf("module objects: %s\n", sim::Kernel::flavour_name(flavour));
    std::printf("simulated board time: %.0f s (%.2f days), %llu keeper requests, %zu restarts\n", simulated,
                simulated / 86400, (unsigned long long)requests, k.restarts().size());
    std::printf("host time: %.3f s\n", host);
    std::printf("simulated seconds per host second: %.0f\n", simulated / host);
    const double polls = simulated * HZ / BRDIO_POLL_TICKS;
    std::printf("brdio polls per host second: %.0f (%.0f ns of host time a poll, all else included)\n",
                polls / host, host * 1e9 / polls);
    if (!k.restarts().empty())
        return fail("the watchdog restarted the board"), 0;
    return simulated / host;
}

int day_runs(double days)
{
    if (!both)
        return day_run(days) > 0 ? 0 : 1;
    flavour = sim::ModuleFlavour::Host;
    double host = day_run(days);
    flavour = sim::ModuleFlavour::Mips;
    double mips = day_run(days);
    if (host <= 0 || mips <= 0)
        return 1;
    std::printf("simulated seconds per host second, host objects | mips objects: %.0f | %.0f "
                "(mips at %.2f of the host pace)\n",
                host, mips, mips / host);
    return 0;
}

int poll_run(uint64_t polls, bool count)
{
    sim::Kernel k{flavour};
    k.set_tracing(false);
    if (k.insmod("brdio") != 0)
        return fail("brdio did not load");
    if (count)
        k.count_instructions(true);
    uint64_t before = k.instructions();
    k.advance(polls * BRDIO_POLL_TICKS);
    if (count && polls > 0)
        std::printf("emulated instructions per brdio poll: %.1f (%llu polls)\n",
                    double(k.instructions() - before) / double(polls), (unsigned long long)polls);
    return 0;
}

// A kernel that does nothing: only the emulator's own costs are measured.
struct IdleKernel final : sim::MipsCpu::Handler {
    void service(unsigned) override {}
    uint32_t device_read(uint32_t) override { return 0; }
    void device_write(uint32_t, uint32_t) override {}
    void boot_entry() override {}
    void irq_saved(bool) override {}
    void irq_restored(bool) override {}
    void busy_wait(uint32_t) override {}
    void oops(const std::string &what) override
    {
        if (!failed)  // the first says it; the calls after it fail alike
            std::fprintf(stderr, "kernel_bench: %s\n", what.c_str());
        failed = true;
    }
    bool stop_requested() override { return false; }
    std::string module_at(uint32_t) override { return {}; }
    bool failed = false;
};

int emulator_costs()
{
    using sim::MipsCpu;
    constexpr uint32_t VARIABLE = PAGE_BYTES;  // from the module's base: a page after its code
    // lui and a 16-bit offset that needs no carry: the high and low halves.
    constexpr auto hi = [](uint32_t a) { return a >> 16; };
    constexpr auto lo = [](uint32_t a) { return a & 0xffff; };
    static_assert(lo(GPIO_DATA) < 0x8000 && lo(MipsCpu::MODULES) == 0 && lo(MipsCpu::service_address(0)) == 0);
    // Each a function of its own, ended by jr ra and its delay slot.
    struct Case {
        const char *what;
        std::vector<uint32_t> code;
    };
    const Case cases[] = {
        {"an empty call", {0x03e00008u, 0}},
        {"+ a word stored and loaded on the stack", {0x27bdffe8u, 0xafbf0014u, 0x8fbf0014u, 0x03e00008u, 0x27bd0018u}},
        {"+ a module variable loaded", {0x3c050000u | hi(MipsCpu::MODULES), 0x8ca20000u | VARIABLE, 0x03e00008u, 0}},
        {"+ a module variable stored", {0x3c050000u | hi(MipsCpu::MODULES), 0xaca20000u | VARIABLE, 0x03e00008u, 0}},
        {"+ a device register read", {0x3c040000u | hi(GPIO_DATA), 0x8c830000u | lo(GPIO_DATA), 0x03e00008u, 0}},
        {"+ a branch to a second block", {0x10000001u, 0, 0, 0x03e00008u, 0}},
        {"+ a kernel service, tail-called", {0x3c190000u | hi(MipsCpu::service_address(0)), 0x03200008u, 0}},
    };
    IdleKernel idle;
    MipsCpu cpu{idle, 1, GPIO_PAGE, BOOT_ENTRY};
    sim::MipsImage image;
    image.base = MipsCpu::MODULES;
    image.bytes.assign(2 * VARIABLE, 0);
    uint32_t at = 0x100;
    std::vector<uint32_t> entries;
    for (const Case &c : cases) {
        entries.push_back(image.base + at);
        for (uint32_t word : c.code) {
            sim::store_be32(image.bytes.data() + at, word);
            at += 4;
        }
        image.code.emplace_back(entries.back(), uint32_t(c.code.size() * 4));
    }
    cpu.place(image);
    std::printf("emulated CPU, host time per call into module code:\n");
    double empty = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        constexpr int CALLS = 300000;
        for (int n = 0; n < 1000; ++n)  // translated and warm first
            cpu.call(entries[i], {}, nullptr, 0);
        auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < CALLS; ++n)
            cpu.call(entries[i], {}, nullptr, 0);
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / CALLS;
        if (i == 0)
            empty = ns;
        std::printf("  %-42s %6.1f ns (%+6.1f)\n", cases[i].what, ns, ns - empty);
    }
    return idle.failed ? fail("module code failed on the emulated CPU") : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && !std::strcmp(argv[1], "--flavour")) {
        std::optional<sim::ModuleFlavour> f = sim::Kernel::flavour_named(argv[2]);
        if (!f)
            return fail("--flavour is host or mips");
        flavour = *f;
        both = false;
        argc -= 2;
        argv += 2;
    }
    if (argc >= 3 && !std::strcmp(argv[1], "--debugger")) {
        breakpoints = std::atoi(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (argc == 3 && !std::strcmp(argv[1], "--days"))
        return day_runs(std::atof(argv[2]));
    if ((argc == 3 || (argc == 4 && !std::strcmp(argv[3], "--count"))) && !std::strcmp(argv[1], "--polls"))
        return poll_run(std::strtoull(argv[2], nullptr, 10), argc == 4 && flavour == sim::ModuleFlavour::Mips);
    if (argc == 1)
        return day_runs(1);
    if (argc == 2 && !std::strcmp(argv[1], "--emulator"))
        return emulator_costs();
    std::fprintf(stderr, "usage: kernel_bench [--flavour host|mips] [--debugger N] [--days D | --polls N [--count]] | --emulator\n");
    return 2;
}
