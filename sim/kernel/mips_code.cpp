// MIPS flavour: the board's own module objects, linked into emulated kernel
// memory and run on the emulated CPU. Each kernel service is an address
// whose execution calls the simulated kernel with the o32 arguments.
#include "coverage.hpp"
#include "endian.hpp"
#include "mips_cpu.hpp"
#include "mips_object.hpp"
#include "printk_format.hpp"
#include "services.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>

namespace sim {

namespace {

// The kernel drives modules through the Code overrides, and the emulated CPU calls back through
// the Handler overrides when module code runs a service, touches a device or faults. Loading takes
// two steps that share object_: inspect() reads an object and place() links that same one, so no
// other inspect() may come between them. From then on a module's use count, flags and list link
// live in its record in emulated memory.
class MipsCode : public Kernel::Code, MipsCpu::Handler {
public:
    explicit MipsCode(Kernel &k) : k_(k), cpu_(*this, SERVICE_COUNT, GPIO_PAGE, BOOT_ENTRY)
    {
        // The kernel's own record ends the list that set_next() builds, so code that walks the
        // list finds a size and a name pointer there too.
        cpu_.write32(MipsCpu::KERNEL_MODULE + MODULE_SIZE_OF_STRUCT, MODULE_RECORD_BYTES);
        cpu_.write32(MipsCpu::KERNEL_MODULE + MODULE_NAME, MipsCpu::KERNEL_MODULE + MODULE_RECORD_BYTES);
        // The count has to start with the CPU, before any module runs on it; a CPU made while no
        // coverage was active gives count_into_coverage() nothing.
        if (Coverage::active())
            cpu_.count_blocks();
    }

    bool inspect(Kernel::Module &m, std::vector<std::string> &undefined, std::string &why) override
    {
        if (!object_.read(m.path, why))
            return false;
        m.tags = object_.tags();
        undefined = object_.undefined();
        return true;
    }

    bool place(Kernel::Module &m, std::string &why) override
    {
        // The new module joins the kernel's list only after place() succeeds, so the ranges
        // searched here are those of the modules loaded before it.
        std::optional<uint32_t> base = room_for(object_.size());
        if (!base) {
            why = m.path + ": no room left in module memory";
            return false;
        }
        auto image = std::make_shared<MipsImage>();
        // The base must be chosen before linking, since addresses inside the module, __this_module
        // among them, depend on it.
        if (!object_.link(
                *base, [&](const std::string &s) { return resolve(s, *base); }, *image, why))
            return false;
        m.image = image;
        m.ranges.emplace_back(image->base, image->base + image->bytes.size());
        m.record = image->base;
        m.init = image->global("init_module").value_or(0);
        m.cleanup = image->global("cleanup_module").value_or(0);
        if (!m.init) {
            why = m.path + ": no init_module";
            return false;
        }
        // Without an export table both values are 0 and the loop doesn't run. A trailing partial
        // entry is skipped: if entries took 8 bytes, a table of 20 would give two names.
        auto [syms, syms_bytes] = image->ksymtab.value_or(std::pair<uint32_t, uint32_t>{0, 0});
        for (uint32_t at = syms; at + KSYMTAB_ENTRY_BYTES <= syms + syms_bytes; at += KSYMTAB_ENTRY_BYTES)
            m.exports.push_back(image->string_at(image->word(at + KSYMTAB_NAME)));
        // A table, even one with no entries, limits what later modules can link against to the
        // names in it; the globals count only when there is no table at all.
        if (image->ksymtab)
            m.provides = m.exports;
        else
            for (auto &g : image->globals)
                if (offered_without_table(g.name))
                    m.provides.push_back(g.name);

        // The record as the loader hands it to the kernel: use count and
        // flags 0, the kernel's list link and the dependencies left to the
        // kernel (which nothing here reads).
        auto field = [&](uint32_t offset, uint32_t value) { store_be32(image->bytes.data() + offset, value); };
        field(MODULE_SIZE_OF_STRUCT, MIPS_MODULE_RECORD_SIZE);
        field(MODULE_NAME, image->name);
        field(MODULE_SIZE, uint32_t(image->bytes.size()));
        field(MODULE_NSYMS, syms_bytes / KSYMTAB_ENTRY_BYTES);
        field(MODULE_SYMS, syms);
        field(MODULE_INIT, uint32_t(m.init));
        field(MODULE_CLEANUP, uint32_t(m.cleanup));
        field(MODULE_EX_TABLE_START, image->ex_table_bounds.first);
        field(MODULE_EX_TABLE_END, image->ex_table_bounds.second);
        // This comes last because every refusal lies above it: a module that fails to link or
        // lacks init_module never reaches emulated memory, and the record fields are already
        // filled in.
        cpu_.place(*image);
        return true;
    }

    void remove(Kernel::Module &m) override
    {
        if (!m.image)
            return;
        // Counts are fetched by address range, so they are taken while the module still holds its
        // range; room_for() may give the same addresses to the next module.
        count_into_coverage(m);
        cpu_.remove(*m.image);
    }

    // Returns 0 both for a module without an image and for an unknown name; module_word() and
    // call_for() take 0 as not found.
    uintptr_t symbol(Kernel::Module &m, const std::string &name) override
    {
        return m.image ? m.image->global(name).value_or(0) : 0;
    }

    // resolve_uses() looks for no providing module once a name is accepted here, so resolve() has
    // to find an address for it by itself.
    bool kernel_symbol(const std::string &name) const override
    {
        return named_in(name, kernel_data) || is_kernel_service(name);
    }

    int enter(Entry entry, uintptr_t fn, uintptr_t a, uintptr_t b, uint32_t cmd, uint32_t arg) override
    {
        // The current task's memory serves as user space for the call; with no task the CPU gets a
        // null user space.
        Task *task = Kernel::Impl::current_task(k_);
        AddressSpace *user = task ? &task->memory : nullptr;
        uint32_t limit = Kernel::Impl::addr_limit(k_);
        uint32_t f = uint32_t(fn);
        switch (entry) {
        case Entry::Init:
            // The result register is read as signed, so an error comes back negative: 0xffffffea
            // becomes -22.
            return int32_t(cpu_.call(f, {}, user, limit));
        case Entry::Cleanup:
        case Entry::Function:
            cpu_.call(f, {}, user, limit);
            return 0;
        case Entry::Timer:
            cpu_.call(f, {uint32_t(a)}, user, limit);
            return 0;
        case Entry::Open:
        case Entry::Release:
        case Entry::Ioctl: {
            // Here a and b are host pointers, which emulated code can't follow, so the fields are
            // copied to fixed emulated addresses: major, then minor 4 bytes on, and the file's
            // access word. Each call overwrites the same slots, and nothing the driver writes
            // there is copied back.
            auto *ino = reinterpret_cast<const inode *>(a);
            cpu_.write32(MipsCpu::INODE, ino->major);
            cpu_.write32(MipsCpu::INODE + 4, ino->minor);
            cpu_.write32(MipsCpu::FILE, reinterpret_cast<const file *>(b)->access);
            if (entry == Entry::Ioctl)
                return int32_t(cpu_.call(f, {MipsCpu::INODE, MipsCpu::FILE, cmd, arg}, user, limit));
            return int32_t(cpu_.call(f, {MipsCpu::INODE, MipsCpu::FILE}, user, limit));
        }
        }
        return 0;
    }

    uint32_t read_word(uintptr_t address) override { return cpu_.read32(uint32_t(address)); }
    void write_word(uintptr_t address, uint32_t value) override { cpu_.write32(uint32_t(address), value); }

    TimerFields timer(uintptr_t record) override
    {
        uint32_t r = uint32_t(record);
        return {cpu_.read32(r + TIMER_EXPIRES), cpu_.read32(r + TIMER_FUNCTION), cpu_.read32(r + TIMER_DATA)};
    }

    FopsFields fops(uintptr_t table) override
    {
        uint32_t t = uint32_t(table);
        return {cpu_.read32(t + FOPS_OPEN), cpu_.read32(t + FOPS_IOCTL), cpu_.read32(t + FOPS_RELEASE)};
    }

    // The count is read from the record each time, so changes made by the module's own code are
    // seen. A count that drops below zero stays negative, 0xffffffff being -1, and rmmod then
    // refuses the module as in use.
    int use_count(Kernel::Module &m) override
    {
        return int32_t(cpu_.read32(uint32_t(m.record) + MODULE_USECOUNT));
    }
    void set_use_count(Kernel::Module &m, int count) override
    {
        cpu_.write32(uint32_t(m.record) + MODULE_USECOUNT, uint32_t(count));
    }
    unsigned long flags(Kernel::Module &m) override { return cpu_.read32(uint32_t(m.record) + MODULE_FLAGS); }
    void set_flags(Kernel::Module &m, unsigned long flags) override
    {
        cpu_.write32(uint32_t(m.record) + MODULE_FLAGS, uint32_t(flags));
    }
    // A null next means the oldest module, which links to the kernel's own record. After loading A
    // and then B, the list runs B, A, kernel.
    void set_next(Kernel::Module &m, Kernel::Module *next) override
    {
        cpu_.write32(uint32_t(m.record) + MODULE_NEXT, next ? uint32_t(next->record) : MipsCpu::KERNEL_MODULE);
    }

    void set_jiffies(uint32_t value) override { cpu_.write32(MipsCpu::JIFFIES, value); }
    void set_loops_per_jiffy(uint32_t loops) override { cpu_.write32(MipsCpu::LOOPS_PER_JIFFY, loops); }
    void interrupt(std::function<void()> irq) override { cpu_.interrupt(std::move(irq)); }
    // The emulated status register's interrupt-enable bit is the state.
    bool irqs_enabled() override { return cpu_.irqs_enabled(); }
    void set_irqs_enabled(bool on) override { cpu_.set_irqs_enabled(on); }
    void count_instructions(bool on) override { cpu_.count_instructions(on); }
    uint64_t instructions() const override { return cpu_.instructions(); }
    MipsCpu *cpu() override { return &cpu_; }

    // ---- what the CPU hands over ----

    void service(unsigned index) override;
    uint32_t device_read(uint32_t address) override { return Kernel::Impl::reg_read(k_, address); }
    void device_write(uint32_t address, uint32_t value) override
    {
        Kernel::Impl::reg_write(k_, address, value);
    }
    void boot_entry() override { Kernel::Impl::boot_entry(k_); }
    void irq_saved(bool was) override { Kernel::Impl::irq_saved(k_, was); }
    void irq_restored(bool enabled) override { Kernel::Impl::irq_restored(k_, enabled); }
    void busy_wait(uint32_t rounds) override { Kernel::Impl::busy_wait(k_, rounds); }
    void oops(const std::string &what) override { Kernel::Impl::oops(k_, what); }
    bool stop_requested() override { return Kernel::Impl::stop_requested(k_); }
    std::string module_at(uint32_t address) override { return Kernel::Impl::module_at(k_, address); }

private:
    // What the module's code ran while it was placed, counted into its
    // object's instructions: a module placed again, anywhere, adds to them.
    void count_into_coverage(const Kernel::Module &m)
    {
        Coverage *coverage = Coverage::active();
        if (!coverage)
            return;
        const MipsImage &image = *m.image;
        std::vector<uint64_t> times = cpu_.take_counts(image.base, uint32_t(image.bytes.size()));
        if (times.empty())
            return;  // this CPU was made before the count began, and counts nothing
        // Made absolute and normalized so that one object reached by different spellings, such as
        // ./m.o and x/../m.o, is counted under one name.
        const std::string object = std::filesystem::absolute(m.path).lexically_normal().string();
        for (const MipsImage::Section &s : image.sections) {
            // Only sections that begin a code range of the image are counted; data sections have
            // no instructions to report.
            if (std::none_of(image.code.begin(), image.code.end(),
                             [&](auto c) { return c.first == s.address; }))
                continue;
            coverage->add(object, s.name, 0, 0);  // an object whose code never ran is counted all the same
            // The counts hold one entry per 4-byte word from the image base: a section 0x100 bytes
            // in, at offset 8, uses entry 264 / 4 = 66. Words that never ran are not added.
            for (uint32_t off = 0; off + 4 <= s.size; off += 4)
                if (size_t i = (s.address - image.base + off) / 4; i < times.size() && times[i])
                    coverage->add(object, s.name, off, times[i]);
        }
    }

    // Where a module of `size` bytes goes, as the board kernel's vmalloc
    // places it: in whole pages with one unmapped guard page after them, in
    // the first gap by address that holds both, from the start of module
    // memory on. Modules loaded one after another lie in load order; the
    // pages of one unloaded are taken again by the first that fits there.
    std::optional<uint32_t> room_for(uint32_t size)
    {
        // Worked in 64 bits so that rounding up near the top of the address space can't wrap. With
        // pages of 4096 bytes, a module of 5000 needs 8192 plus the guard page, 12288.
        auto page_up = [](uint64_t a) { return (a + PAGE_BYTES - 1) & ~uint64_t(PAGE_BYTES - 1); };
        const uint64_t need = page_up(size) + PAGE_BYTES;
        uint64_t at = MipsCpu::MODULES;
        // Relies on the ranges coming in ascending order. The test start >= at must come first,
        // because the unsigned difference would otherwise wrap and look like a huge gap.
        for (auto [start, end] : Kernel::Impl::module_ranges(k_)) {
            if (start >= at && start - at >= need)
                break;
            at = std::max<uint64_t>(at, page_up(end) + PAGE_BYTES);
        }
        if (at + need > uint64_t(MipsCpu::MODULES) + MipsCpu::MODULES_SIZE)
            return std::nullopt;
        return uint32_t(at);
    }

    // The kernel's names are tried before the modules', in the same order as resolve_uses(), so a
    // module that offers a global of the same name can't take the place of a service.
    std::optional<uint32_t> resolve(const std::string &symbol, uint32_t base)
    {
        if (symbol == "__this_module")
            return base;
        if (symbol == "jiffies")
            return MipsCpu::JIFFIES;
        if (symbol == "loops_per_jiffy")
            return MipsCpu::LOOPS_PER_JIFFY;
        for (unsigned i = 0; i < SERVICE_COUNT; ++i)
            if (symbol == kernel_services[i].name)
                return MipsCpu::service_address(i);
        // The address is fixed into the new module at link time, so the provider must stay loaded
        // as long as its user; rmmod ensures this through the uses list.
        Kernel::Module *provider = Kernel::Impl::provider(k_, symbol);
        if (provider && provider->image)
            return provider->image->global(symbol);
        return std::nullopt;
    }

    friend class MipsCall;

    Kernel &k_;
    MipsCpu cpu_;
    // The object last read by inspect(), kept for the place() that follows.
    MipsObject object_;
};

// A service's arguments in the o32 argument registers and the caller's stack.
class MipsCall : public ServiceCall {
public:
    explicit MipsCall(MipsCode &code) : code_(code) {}
    uintptr_t arg(unsigned index) override { return code_.cpu_.arg(index); }
    std::string text(unsigned index) override { return code_.cpu_.read_string(code_.cpu_.arg(index)); }
    std::string formatted(unsigned format) override
    {
        // printk's values follow its format, from the o32 argument registers
        // on to the caller's stack.
        struct Values : PrintkArgs {
            MipsCpu &cpu;
            unsigned next;
            // Starts just after the format: for a format in argument 0 the first value is argument
            // 1. Each conversion takes one argument word, so the values must be asked for in
            // format order.
            Values(MipsCpu &c, unsigned first) : cpu(c), next(first) {}
            uint32_t number(bool) override { return cpu.arg(next++); }
            uint64_t pointer() override { return cpu.arg(next++); }
            std::optional<std::string> string() override
            {
                uint32_t at = cpu.arg(next++);
                // A null string pointer is passed on as no string instead of being read from
                // address 0.
                return at ? std::optional(cpu.read_string(at)) : std::nullopt;
            }
        } values(code_.cpu_, format + 1);
        return printk_format(text(format), values);
    }
    void fill(uintptr_t address, uint8_t value, uint32_t length) override
    {
        code_.cpu_.fill(uint32_t(address), value, length);
    }

private:
    MipsCode &code_;
};

// The index is the table position from which resolve() made the service's address, so both must
// use the same kernel_services order. The result is cut to the 32 bits of the return register.
void MipsCode::service(unsigned index)
{
    MipsCall call(*this);
    cpu_.set_result(uint32_t(kernel_services[index].run(k_, call)));
}

}  // namespace

// MipsCode is local to this file, so the kernel gets it only as a Kernel::Code. It keeps a
// reference to k, which must outlive it.
std::unique_ptr<Kernel::Code> make_mips_code(Kernel &k) { return std::make_unique<MipsCode>(k); }

}  // namespace sim
