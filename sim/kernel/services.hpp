// The services the board's kernel offers modules, from the one list of them
// (kernel_services.h): each one's name (what a module's object refers to) and
// what it does (services.cpp), with its arguments taken through one small
// interface. The host flavour's C entry points and the MIPS flavour's stubs
// (o32 registers and stack) both call into this table.
#pragma once

#include "impl.hpp"
#include "kernel_services.h"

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

// What a service does, with its result as the caller reads it.
using ServiceRun = uintptr_t (*)(Kernel &k, ServiceCall &call);

#define SIM_SERVICE_RUN(result, name, ...) uintptr_t run_##name(Kernel &k, ServiceCall &call);
KERNEL_SERVICES(SIM_SERVICE_RUN, SIM_SERVICE_RUN, SIM_SERVICE_RUN)
#undef SIM_SERVICE_RUN

struct Service {
    const char *name;
    ServiceRun run;
};

#define SIM_SERVICE_ROW(result, name, ...) Service{#name, run_##name},
inline constexpr Service kernel_services[] = {KERNEL_SERVICES(SIM_SERVICE_ROW, SIM_SERVICE_ROW, SIM_SERVICE_ROW)};
#undef SIM_SERVICE_ROW

// The kernel's data words.
#define SIM_DATA_NAME(type, name) #name,
inline constexpr const char *kernel_data[] = {KERNEL_DATA(SIM_DATA_NAME)};
#undef SIM_DATA_NAME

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
