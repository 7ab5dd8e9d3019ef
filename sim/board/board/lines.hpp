// The board's lines as seen from outside, in one table: the button and the
// LEDs, in the order they are shown. A row says all the board knows of a
// line (its name, where its value is read, its wire and id in the trace,
// what its being on means), so another line is another row. A restart has
// ids of its own in the trace, beside the table; no two ids may be the same.
#pragma once

#include "board_interface.h"

#include <bit>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace board {

// What a line is, and so where its value is read: a button is on (pressed)
// as the reset button's party holds it, an LED on (lit) as the GPIO block
// drives it (sim::Gpio::led_lit).
enum class LineKind { Button, Led };

// A line as the operator knows it: a name, the trace's wire and its
// one-letter id, the GPIO line (of the board's interface header), what the
// line is, and what its being on (high in a trace) means.
struct LineInfo {
    const char *name;
    const char *wire;
    char id;
    uint32_t mask;
    LineKind kind;
    const char *high;

    // "reset button (16)", "reset_button_16".
    std::string label() const { return name + (" (" + number() + ")"); }
    std::string wire_name() const { return wire + ("_" + number()); }
    std::string number() const { return std::to_string(__builtin_ctz(mask)); }
};

inline constexpr LineInfo BOARD_LINES[] = {
    {"reset button", "reset_button", 'b', ::RESET_BUTTON_LINE, LineKind::Button, "pressed"},
    {"DMZ LED", "dmz_led", 'd', ::DMZ_LED_LINE, LineKind::Led, "lit"},
    {"WLAN LED", "wlan_led", 'w', ::WLAN_LED_LINE, LineKind::Led, "lit"},
};

// A restart in the trace: an event, and again a pulse of one tick on a wire
// of its own, for viewers that show only wires; the row that shows it.
inline constexpr char RESTART_EVENT_ID = 'r';
inline constexpr char RESTART_PULSE_ID = 'p';
inline constexpr const char *RESTART_WIRE = "restart_pulse";
inline constexpr const char *RESTART_ROW = "restart";
inline constexpr const char *RESTART_HIGH = "restarting";

// Each id of the trace, the lines' and the restart's, is its own and a
// printable character other than a space, as a value-change dump's ids are.
constexpr bool trace_ids_distinct(std::span<const LineInfo> lines)
{
    const char restart[] = {RESTART_EVENT_ID, RESTART_PULSE_ID};
    const size_t n = lines.size() + std::size(restart);
    auto id = [&](size_t i) { return i < lines.size() ? lines[i].id : restart[i - lines.size()]; };
    for (size_t i = 0; i < n; ++i) {
        if (id(i) < '!' || id(i) > '~')
            return false;
        for (size_t j = i + 1; j < n; ++j)
            if (id(i) == id(j))
                return false;
    }
    return true;
}

// Each row is one GPIO line, and a line of its own.
constexpr bool gpio_lines_distinct(std::span<const LineInfo> lines)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!std::has_single_bit(lines[i].mask))
            return false;
        for (size_t j = i + 1; j < lines.size(); ++j)
            if (lines[i].mask == lines[j].mask)
                return false;
    }
    return true;
}

static_assert(trace_ids_distinct(BOARD_LINES), "two ids of the trace are the same, or one is not printable");
static_assert(gpio_lines_distinct(BOARD_LINES), "a row is not one GPIO line, or not a line of its own");

// The lines' values (pressed, lit), each kept under its line's trace id,
// which is the line's own.
class Lines {
public:
    bool operator[](const LineInfo &line) const { return on_[slot(line)]; }
    void set(const LineInfo &line, bool on) { on_.set(slot(line), on); }
    bool operator==(const Lines &) const = default;

private:
    static size_t slot(const LineInfo &line) { return static_cast<unsigned char>(line.id); }
    std::bitset<256> on_;
};

}  // namespace board
