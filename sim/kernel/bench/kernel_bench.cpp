// Simulated board time per host second: all four modules and the wireless
// driver loaded, the radio ready and blinking, and a keeper sending a request
// to /dev/watchdog every 10 s. With --polls N only brdio runs, for N polls,
// so that an instruction counter can be read per poll; with --count on the
// MIPS flavour the emulated instructions per poll are counted and printed
// (counting slows the emulated CPU down, so a host count is made without).
// --flavour host|mips picks the module objects; without it a day run is made
// on both, one after the other in the same process, and the MIPS flavour's
// pace is printed as a share of the host flavour's.
#include "kernel/kernel.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr uint64_t HZ = 100;
constexpr uint64_t KEEPER_TICKS = 10 * HZ;

int fail(const char *what)
{
    std::fprintf(stderr, "kernel_bench: %s\n", what);
    return 1;
}

sim::ModuleFlavour flavour = sim::ModuleFlavour::Host;
bool both = true;

// Simulated seconds per host second, or 0 when the run failed.
double day_run(double days)
{
    sim::Kernel k{flavour};
    k.set_tracing(false);
    for (const char *m : {"brdio", "tickguard", "zonedark", "zonelit", "wlandrv"})
        if (k.insmod(m) != 0)
            return fail("a module did not load"), 0;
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
    std::printf("brdio polls per host second: %.0f\n", simulated * 20 / host);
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
    k.advance(polls * 5);
    if (count && polls > 0)
        std::printf("emulated instructions per brdio poll: %.1f (%llu polls)\n",
                    double(k.instructions() - before) / double(polls), (unsigned long long)polls);
    return 0;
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
    if (argc == 3 && !std::strcmp(argv[1], "--days"))
        return day_runs(std::atof(argv[2]));
    if ((argc == 3 || (argc == 4 && !std::strcmp(argv[3], "--count"))) && !std::strcmp(argv[1], "--polls"))
        return poll_run(std::strtoull(argv[2], nullptr, 10), argc == 4 && flavour == sim::ModuleFlavour::Mips);
    if (argc == 1)
        return day_runs(1);
    std::fprintf(stderr, "usage: kernel_bench [--flavour host|mips] [--days D | --polls N [--count]]\n");
    return 2;
}
