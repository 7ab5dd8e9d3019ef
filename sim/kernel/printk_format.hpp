// The kernel's printk formatting, one for both flavours of module code: the
// board kernel's rules, which differ from the C library's in places (a null
// string, the alternate form of 0, zero padding beside a precision, unknown
// conversions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// The values behind a format, taken in order as the calling code passed them.
struct PrintkArgs {
    virtual ~PrintkArgs() = default;
    // An int, or a long with `long_size` (the board's are both 32 bits wide).
    virtual uint32_t number(bool long_size) = 0;
    virtual uint64_t pointer() = 0;
    // The string an argument points to; nothing for a null pointer.
    virtual std::optional<std::string> string() = 0;
};

// Conversions: %c %s %p %d %i %u %o %x %X %%, with the h and l sizes, a width
// and precision (either may be *), and the - 0 + blank # flags. Anything else
// after a % prints as % and that character.
std::string printk_format(std::string_view format, PrintkArgs &args);

}  // namespace sim
