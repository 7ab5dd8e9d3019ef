#include "serial_console.hpp"

#include "board.hpp"

#include <cstdio>

namespace board {

std::string seconds(Ticks ticks)
{
    const uint64_t n = ticks.count();
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%02llu s", (unsigned long long)(n / HZ),
                  (unsigned long long)(n % HZ * 100 / HZ));
    return text;
}

// The board time as seconds() says it, without the unit, right-aligned as
// the kernel's own stamps are: "[   12.34] ".
std::string stamp(BoardTime at)
{
    std::string time = seconds(at.since_start());
    time.resize(time.size() - 2);  // " s"
    if (time.size() < 8)
        time.insert(0, 8 - time.size(), ' ');
    return "[" + time + "] ";
}

void SerialConsole::line(std::string_view text)
{
    std::string out;
    if (!at_line_start_)
        out += eol_;
    out += printable(text);
    out += eol_;
    at_line_start_ = true;
    if (copy_)
        copy_->append(printable(text)).append("\n");
    sink_(out);
}

void SerialConsole::bell() { sink_("\a"); }

}  // namespace board
