// The serial console: where the kernel and the console commands print their
// lines, and how text and times look there.
#pragma once

#include "clock.hpp"
#include "kernel/escape.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace board {

// The console as the console driver would write to its terminal: each
// newline goes out as "\r\n", whatever mode the terminal is in (or as "\n"
// alone when the console is not a terminal but a pipe or a file). Kernel
// messages start on a fresh row when the console's last output left the
// cursor inside a row (behind a prompt, say).
class SerialConsole {
public:
    using Sink = std::function<void(std::string_view bytes)>;
    explicit SerialConsole(Sink sink, bool crlf = true) : sink_(std::move(sink)), eol_(crlf ? "\r\n" : "\n")
    {
    }

    // A line of output; `text` carries no newline. Control bytes in it are
    // shown escaped, so no text can drive the terminal.
    void line(std::string_view text);
    // A bell, for a completion that found nothing.
    void bell();
    // Someone else (the shell) wrote to the terminal: the cursor is inside a
    // row, or (`at_start`) at the start of one.
    void cursor_moved(bool at_start) { at_line_start_ = at_start; }
    bool at_line_start() const { return at_line_start_; }
    // The lines from now on are also appended to `copy` (null: no longer).
    void copy_to(std::string *copy) { copy_ = copy; }

private:
    Sink sink_;
    const char *eol_;
    bool at_line_start_ = true;
    std::string *copy_ = nullptr;
};

// The kernel's text made safe for the terminal: printable bytes kept, a
// backslash too, other bytes as \xNN.
using sim::printable;

// "12.34 s" for a count of ticks.
std::string seconds(Ticks ticks);

// "[   12.34] ": the board time in front of a kernel message on the console.
std::string stamp(BoardTime at);

}  // namespace board
