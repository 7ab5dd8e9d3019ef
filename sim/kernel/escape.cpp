/*
 * Rewrites text byte by byte, so each byte of a UTF-8 character is escaped separately.
 */
#include "escape.hpp"

#include <cstdio>

namespace sim {

std::string printable(std::string_view text, Backslash backslash)
{
    std::string out;
    out.reserve(text.size());
    // Unsigned, since a negative char would be sign-extended and give more than two hex digits.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && !(c == '\\' && backslash == Backslash::Escaped)) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace sim
