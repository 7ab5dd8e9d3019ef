// Text from outside (a name read from an object file, a word typed on the
// console, a path) made safe for a message of one line.
#pragma once

#include <string>
#include <string_view>

namespace sim {

// Whether a backslash in the text is escaped too: text for a person to read
// keeps it; a name read from a file escapes it, so that its own "\x41" cannot
// pass for the byte 0x41.
enum class Backslash { Kept, Escaped };

// Printable bytes (0x20 to 0x7e) kept, every other byte as \xNN.
std::string printable(std::string_view text, Backslash backslash = Backslash::Kept);

// Text for an XML element or attribute (a report, a debugger's library
// list): markup characters escaped, in an attribute the quote and the line
// breaks too, and bytes XML cannot hold (control bytes, broken UTF-8) shown
// as \xNN.
enum class Xml { Element, Attribute };
std::string xml_escaped(std::string_view text, Xml where);

}  // namespace sim
