// The services the board's kernel offers modules, each written once: its
// name (what a module's object refers to) and what it does, with its
// arguments taken through one small interface. The host flavour's C entry
// points and the MIPS flavour's stubs (o32 registers and stack) both call
// into this table, and the object check takes its names from it.
#pragma once

#include "impl.hpp"

#include <string>
#include <string_view>

namespace sim {

// The arguments of one call of a service, as the calling code passed them.
struct ServiceCall {
    virtual ~ServiceCall() = default;
    virtual uintptr_t arg(unsigned index) = 0;
    // The string an argument points to.
    virtual std::string text(unsigned index) = 0;
    // printk's text: the format in argument `format`, its values after it.
    virtual std::string formatted(unsigned format) = 0;
    // Sets bytes of kernel memory.
    virtual void fill(uintptr_t address, uint8_t value, uint32_t length) = 0;
};

struct Service {
    const char *name;
    uintptr_t (*run)(Kernel &k, ServiceCall &call);  // the result, as the caller reads it
};

inline constexpr Service kernel_services[] = {
    {"printk",
     [](Kernel &k, ServiceCall &c) -> uintptr_t {
         std::string text = c.formatted(0);
         Kernel::Impl::print(k, text.c_str());
         return text.size();
     }},
    {"memset",
     [](Kernel &, ServiceCall &c) -> uintptr_t {
         c.fill(c.arg(0), uint8_t(c.arg(1)), uint32_t(c.arg(2)));
         return c.arg(0);
     }},
    {"register_chrdev",
     [](Kernel &k, ServiceCall &c) -> uintptr_t {
         return uint32_t(Kernel::Impl::register_chrdev(k, unsigned(c.arg(0)), c.text(1), c.arg(2)));
     }},
    {"unregister_chrdev",
     [](Kernel &k, ServiceCall &c) -> uintptr_t {
         return uint32_t(Kernel::Impl::unregister_chrdev(k, unsigned(c.arg(0)), c.text(1)));
     }},
    {"devfs_register_chrdev",
     [](Kernel &k, ServiceCall &c) -> uintptr_t {
         return uint32_t(Kernel::Impl::register_chrdev(k, unsigned(c.arg(0)), c.text(1), c.arg(2)));
     }},
    {"devfs_unregister_chrdev",
     [](Kernel &k, ServiceCall &c) -> uintptr_t {
         return uint32_t(Kernel::Impl::unregister_chrdev(k, unsigned(c.arg(0)), c.text(1)));
     }},
    // (dir, name, flags, major, minor, mode, ops, info)
    {"devfs_register",
     [](Kernel &k, ServiceCall &c) -> uintptr_t {
         return Kernel::Impl::devfs_register(k, c.arg(0), c.text(1), unsigned(c.arg(3)), unsigned(c.arg(4)),
                                  unsigned(c.arg(5)), c.arg(6));
     }},
    {"devfs_unregister",
     [](Kernel &k, ServiceCall &c) -> uintptr_t {
         Kernel::Impl::devfs_unregister(k, c.arg(0));
         return 0;
     }},
    {"add_timer",
     [](Kernel &k, ServiceCall &c) -> uintptr_t {
         Kernel::Impl::add_timer(k, c.arg(0));
         return 0;
     }},
    {"del_timer", [](Kernel &k, ServiceCall &c) -> uintptr_t { return uint32_t(Kernel::Impl::del_timer(k, c.arg(0))); }},
    {"machine_restart",
     [](Kernel &k, ServiceCall &) -> uintptr_t {
         Kernel::Impl::restart(k, Restart::Kind::MachineRestart);
         return 0;
     }},
};

inline constexpr unsigned SERVICE_COUNT = unsigned(std::size(kernel_services));

void not_a_kernel_service();  // never defined: naming no service fails the build

// A service's place in the table, found when the program is built.
consteval unsigned service_index(std::string_view name)
{
    for (unsigned i = 0; i < SERVICE_COUNT; ++i)
        if (name == kernel_services[i].name)
            return i;
    not_a_kernel_service();
    return SERVICE_COUNT;
}

inline bool is_kernel_service(const std::string &name)
{
    for (const Service &s : kernel_services)
        if (name == s.name)
            return true;
    return false;
}

}  // namespace sim
