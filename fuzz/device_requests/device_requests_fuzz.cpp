// Requests to the brdio and tickguard devices with arbitrary request numbers,
// argument words and caller memory: pages mapped, read-only, unmapped, in
// kernel space and on both sides of the address limit, holding arbitrary
// words and pointers. The modules run on the simulated kernel, loaded once.
//
// Every result, kernel log line, restart and register access is compared
// with what the request table allows for that request and that memory, worked
// out here independently; the caller's memory must be unchanged but for the
// one word a restore query writes.
//
// Input: device and caller, request number, argument word, then the pages to
// map and the words to put in them (see the readers below).
#include "contract_values.hpp"
#include "fuzz_util.hpp"
#include "kernel/kernel.hpp"

#include <algorithm>
#include <cinttypes>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using sim::AddressSpace;
using sim::Kernel;

constexpr uint32_t PAGE = AddressSpace::PAGE;
constexpr int EFAULT_ = -14, ENOTTY_ = -25;
// brdio's restore-default request: raised by a long press when the kernel
// is set up, so that a restore query stores a word that is not 0.
constexpr uint32_t RESTORE = 1;

enum Caller { ROOT, GROUP_READER, KERNEL_LIMIT, CALLERS };

struct World {
    std::unique_ptr<Kernel> k;
    sim::Task *tasks[CALLERS] = {};
    int brdio_fd[CALLERS] = {}, tickguard_fd[CALLERS] = {};
};
World w;

void boot()
{
    Kernel &k = *w.k;
    k.reset();
    k.set_loops_per_jiffy(1000000);
    std::string why;
    if (k.insmod("brdio", &why) != 0 || k.insmod("tickguard", &why) != 0)
        fuzz::fail(__FILE__, __LINE__, ("cannot load the modules: " + why).c_str());
    // A long press, released: the monitor raises the request and stops.
    k.gpio().press_button();
    k.advance(5 * 182);
    k.gpio().release_button();
    k.advance(10);
    FUZZ_CHECK(k.restarts().empty());

    w.tasks[ROOT] = &k.init_task();
    w.tasks[GROUP_READER] = &k.new_task(1000, 0, 0);  // the node's group: read only
    w.tasks[KERNEL_LIMIT] = &k.new_task(0, 0, sim::ALL_CAPS);
    w.tasks[KERNEL_LIMIT]->addr_limit = sim::KERNEL_DS;
    for (int c = 0; c < CALLERS; ++c) {
        unsigned access = c == GROUP_READER ? sim::MAY_READ : sim::MAY_READ | sim::MAY_WRITE;
        w.brdio_fd[c] = k.open(*w.tasks[c], "brdio", access);
        w.tickguard_fd[c] = k.open(*w.tasks[c], WATCHDOG_MAJOR, 0);
        FUZZ_CHECK(w.brdio_fd[c] >= 0 && w.tickguard_fd[c] >= 0);
    }

    // The watchdog's count, read and set directly, as a register would be.
    FUZZ_CHECK(k.module_word("tickguard", "WatchDogCount").has_value());
}

// An address: mostly near the places where layouts get interesting (page 0,
// the caller's data, both sides of the address limit, the top of memory, the
// board's registers); sometimes any 32-bit value.
uint32_t address(fuzz::Bytes &in)
{
    static const uint32_t bases[] = {0x00000000u, 0x00001000u, 0x00400000u, 0x7fffe000u,
                                     0x7ffff000u, 0x80000000u, 0xfffff000u, 0xbd012000u};
    uint8_t sel = in.u8();
    if (sel >= 0xc0)
        return in.u32();
    return bases[sel % 8] + uint32_t(int32_t(int16_t(in.u16())));
}

uint32_t request_number(fuzz::Bytes &in)
{
    switch (in.u8() % 4) {
    case 0:
        return contract::BRDIO_IOC_PRIVATE;
    case 1: {
        // Type 'H', number 0 or 1, any direction and size.
        uint16_t bits = in.u16();
        return uint32_t(bits >> 13) << 29 | uint32_t(in.u16() & 0x1fff) << 16 | 'H' << 8 | (bits & 1);
    }
    default:
        return in.u32();
    }
}

// The range check of caller memory, as the kernel makes it.
bool range_ok(uint32_t address, uint32_t size, uint32_t limit)
{
    return int32_t((address | (address + size)) & limit) >= 0;
}

struct Expected {
    int rc = 0;
    std::vector<std::string> log;
    bool restart = false;
    bool stores = false;
    uint32_t store_at = 0;
};

struct Layout {
    std::set<uint32_t> pages;  // mapped
    std::set<uint32_t> readonly;

    bool writable(uint32_t a, uint32_t n) const
    {
        if (uint64_t(a) + n > (uint64_t(1) << 32))
            return false;
        for (uint64_t p = a / PAGE * PAGE; p < uint64_t(a) + n; p += PAGE)
            if (!pages.count(uint32_t(p)) || readonly.count(uint32_t(p)))
                return false;
        return true;
    }
};

Expected brdio_model(uint32_t cmd, uint32_t arg, Caller caller, const sim::Task &t, const Layout &layout)
{
    Expected e;
    auto read = [&](uint32_t a, uint32_t &v) {
        return range_ok(a, 4, t.addr_limit) && t.memory.read32(a, v);
    };
    uint32_t type = (cmd >> 8) & 0xff, nr = cmd & 0xff, dir = cmd >> 29, size = (cmd >> 16) & 0x1fff;
    if (type != 'H' || nr >= 2) {
        e.rc = ENOTTY_;
        return e;
    }
    if ((dir & 6) && !range_ok(arg, size, t.addr_limit)) {
        e.rc = EFAULT_;
        return e;
    }
    if (cmd != contract::BRDIO_IOC_PRIVATE) {
        char line[64];
        std::snprintf(line, sizeof line, "brdio: no such ioctl command [0x%08X]\n", cmd);
        e.log.push_back(line);
        return e;
    }
    uint32_t block, sub, value_addr;
    if (!read(arg, block)) {
        e.log.push_back("# brdio_ioctl: get_user error!!\n");
        e.rc = EFAULT_;
        return e;
    }
    if (!read(block + contract::REQUEST_SUBCOMMAND, sub)) {
        e.rc = EFAULT_;
        return e;
    }
    switch (int32_t(sub)) {
    case contract::REBOOT:
        // Whoever could open the node may restart the board.
        e.restart = true;
        return e;
    case contract::GET_RESTORE:
        if (!read(block + contract::REQUEST_VALUE_ADDR, value_addr) || !range_ok(value_addr, 4, t.addr_limit) ||
            !layout.writable(value_addr, 4)) {
            e.rc = EFAULT_;
            return e;
        }
        e.stores = true;
        e.store_at = value_addr;
        return e;
    default: {
        char line[80];
        std::snprintf(line, sizeof line, "# brdio_ioctl: unknown private command - [%d]\n", int32_t(sub));
        e.log.push_back(line);
        return e;
    }
    }
}

// What the caller's pages hold, kept here beside the simulated memory: the
// words put in them, then the one word a restore query may store.
struct Image {
    std::map<uint32_t, std::vector<uint8_t>> pages;

    void map(uint32_t page) { pages.emplace(page, std::vector<uint8_t>(PAGE)); }
    // A word is stored whole or not at all, as a store to memory that is not
    // there faults.
    bool write32(uint32_t at, uint32_t value)
    {
        if (uint64_t(at) + 4 > (uint64_t(1) << 32))
            return false;
        for (uint32_t i = 0; i < 4; ++i)
            if (!pages.count((at + i) / PAGE * PAGE))
                return false;
        for (uint32_t i = 0; i < 4; ++i)
            pages[(at + i) / PAGE * PAGE][(at + i) % PAGE] = uint8_t(value >> (24 - 8 * i));
        return true;
    }
    bool matches(const sim::Task &t) const
    {
        std::vector<uint8_t> now(PAGE);
        for (const auto &[page, bytes] : pages)
            if (!t.memory.read(page, now.data(), PAGE) || now != bytes)
                return false;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The modules of the flavour SIM_MODULE_FLAVOUR names: the fuzzers' own
    // host objects, or the board's MIPS objects on the emulated CPU.
    sim::ModuleFlavour flavour = Kernel::flavour_from_environment();
    w.k = std::make_unique<Kernel>(flavour == sim::ModuleFlavour::Host ? FUZZ_MODULE_DIR
                                                                       : Kernel::default_module_dir(flavour),
                                   0, flavour);
    w.k->on_fault([](const std::string &what) {
        fuzz::fail(__FILE__, __LINE__, ("kernel self-check: " + what).c_str());
    });
    boot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!w.k)
        LLVMFuzzerInitialize(nullptr, nullptr);
    Kernel &k = *w.k;
    // The kernel keeps its log and records: start afresh now and then.
    if (k.log().size() > 20000 || k.restarts().size() > 20000)
        boot();

    fuzz::Bytes in(data, size);
    uint8_t who = in.u8();
    bool tickguard = who & 1;
    Caller caller = Caller((who >> 1) % CALLERS);
    uint32_t cmd = request_number(in);
    uint32_t arg = address(in);

    // The caller's memory: pages, some read-only, and words written in them.
    sim::Task &t = *w.tasks[caller];
    t.memory = AddressSpace();
    Layout layout;
    Image image;
    for (int n = in.u8() % 6; n > 0; --n) {
        uint32_t page = address(in) / PAGE * PAGE;
        uint8_t flags = in.u8();
        t.memory.map(page, PAGE);
        image.map(page);
        layout.pages.insert(page);
        if (flags & 1)
            layout.readonly.insert(page);
    }
    for (int n = in.u8() % 8; n > 0; --n) {
        uint32_t at = address(in);
        uint8_t kind = in.u8() % 3;
        uint32_t value = kind == 0 ? address(in) : kind == 1 ? uint32_t(int32_t(int8_t(in.u8()))) : in.u32();
        // A word on memory that is not mapped is dropped.
        FUZZ_CHECK(t.memory.write32(at, value) == image.write32(at, value));
    }
    for (uint32_t p : layout.readonly)
        t.memory.protect(p, PAGE, false);
    size_t log_before = k.log().size(), restarts_before = k.restarts().size();
    k.clear_trace();
    Expected e;
    int rc;
    if (tickguard) {
        FUZZ_CHECK(k.set_module_word("tickguard", "WatchDogCount", 3));
        rc = k.ioctl(w.tickguard_fd[caller], cmd, arg);
        FUZZ_CHECK(k.module_word("tickguard", "WatchDogCount") == 0u);  // any request resets the count
    } else {
        e = brdio_model(cmd, arg, caller, t, layout);
        rc = k.ioctl(w.brdio_fd[caller], cmd, arg);
    }

    if (std::getenv("FUZZ_VERBOSE"))
        std::fprintf(stderr, "%s caller %d request %08" PRIx32 " argument %08" PRIx32 ": %d%s\n",
                     tickguard ? "tickguard" : "brdio", int(caller), cmd, arg, rc,
                     e.stores ? ", stored" : "");
    FUZZ_CHECK(rc == e.rc);
    std::vector<std::string> logged(k.log().begin() + long(log_before), k.log().end());
    FUZZ_CHECK(logged == e.log);
    FUZZ_CHECK(k.unfinished_line().empty());
    FUZZ_CHECK(k.restarts().size() - restarts_before == (e.restart ? 1u : 0u));
    if (e.restart) {
        FUZZ_CHECK(k.restarts().back().kind == sim::Restart::Kind::BootEntry);
        // Nothing comes before the restart but the write of 0 to GPIO_CTL.
        const auto &trace = k.trace();
        FUZZ_CHECK(trace.size() == 2);
        FUZZ_CHECK(trace[0] == (sim::TraceEvent{sim::TraceEvent::Kind::Write, sim::GPIO_CTL, 0}));
        FUZZ_CHECK(trace[1].kind == sim::TraceEvent::Kind::BootEntry);
    } else {
        FUZZ_CHECK(k.trace().empty());  // no register touched
    }

    // Nothing in the caller's memory changes but the word a restore query
    // writes, which then holds the request count in the board's byte order.
    if (e.stores)
        FUZZ_CHECK(image.write32(e.store_at, RESTORE));
    FUZZ_CHECK(image.matches(t));
    return 0;
}
