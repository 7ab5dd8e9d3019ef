/*
 * Turns arbitrary bytes into text fit to show or to put in XML, writing what cannot stay as \x and
 * two hex digits. printable judges each byte alone and keeps only printable ASCII, while
 * xml_escaped asks utf8_length at each position and keeps whole valid sequences.
 */
#include "escape.hpp"

#include <cstdint>
#include <cstdio>

namespace sim {

namespace {

// The length of the UTF-8 sequence at `s[i]`, or 0 when it is none (XML
// text must be UTF-8 of characters XML allows).
size_t utf8_length(std::string_view s, size_t i)
{
    unsigned char c = (unsigned char)s[i];
    // A continuation byte in the lead position matches no pattern and gives 0. Leads 0xc0 and 0xc1
    // could only spell characters that fit in one byte.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xc2))
        return 0;
    // The mask keeps the lead's payload bits: 0xe2 0x82 0xac has n = 3 and mask 0x0f, so cp goes
    // 2, 0x82, 0x20ac.
    uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = (unsigned char)s[i + k];
        if ((d & 0xc0) != 0x80)
            return 0;
        cp = cp << 6 | (d & 0x3f);
    }
    bool shortest = n < 3 || (n == 3 && cp >= 0x800) || (n == 4 && cp >= 0x10000);
    if (!shortest || (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe || cp == 0xffff || cp > 0x10ffff)
        return 0;
    return n;
}

}  // namespace

std::string printable(std::string_view text, Backslash backslash)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // Escaping the backslash itself, as \x5c, keeps literal text from looking like an escape
        // made here.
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

std::string xml_escaped(std::string_view s, Xml where)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        size_t n = utf8_length(s, i);
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"' && where == Xml::Attribute)
            out += "&quot;";
        else if ((c == '\n' || c == '\t' || c == '\r') && where == Xml::Attribute)
            out += "&#" + std::to_string(c) + ";";
        else if (n == 0 || (c < 0x20 && c != '\n' && c != '\t' && c != '\r')) {
            // Only this byte is replaced, so decoding resumes at the very next one and valid text
            // after a broken sequence survives.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
            n = 1;
        } else {
            out.append(s.substr(i, n));
        }
        i += n ? n : 1;
    }
    return out;
}

}  // namespace sim
