/*
 * Formats tick counts as seconds with truncated hundredths, and sends console lines to a sink,
 * each in one call.
 */
#include "serial_console.hpp"
#include "board_interface.h"

#include <cstdio>

namespace board {

std::string stamp(uint64_t ticks)
{
    char text[32];
    std::snprintf(text, sizeof text, "[%5llu.%02llu] ", (unsigned long long)(ticks / HZ),
                  (unsigned long long)(ticks % HZ * 100 / HZ));
    return text;
}

void SerialConsole::line(std::string_view text)
{
    std::string out;
    // Ends a line left open, so the text starts on its own.
    if (!at_line_start_)
        out += eol_;
    out += printable(text);
    out += eol_;
    at_line_start_ = true;
    sink_(out);
}

void SerialConsole::bell() { sink_("\a"); }

}  // namespace board
