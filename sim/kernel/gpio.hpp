// The board's GPIO block as the simulated kernel drives it.
#pragma once

#include "board_interface.h"

#include <cstdint>

namespace sim {

// Board registers and lines (of the board's interface header).
using ::DMZ_LED_LINE;
using ::GPIO_CLAIM;
using ::GPIO_CTL;
using ::GPIO_DATA;
using ::GPIO_DIR;
using ::RESET_BUTTON_LINE;
using ::WLAN_LED_LINE;

// The GPIO block: four registers and the levels outside the board drives
// onto its input lines.
class Gpio {
public:
    Gpio() { power_on(); }
    void power_on();

    // What a read of the register gives now, without tracing it.
    uint32_t peek(uint32_t address) const;
    // Sets a register as if the board came up with it so (GPIO_DATA: the
    // output latch), without tracing it.
    void poke(uint32_t address, uint32_t value);

    void set_input_level(uint32_t lines, bool high);
    void press_button() { set_input_level(RESET_BUTTON_LINE, false); }
    void release_button() { set_input_level(RESET_BUTTON_LINE, true); }

    bool is_output(uint32_t line) const;
    // An LED on `line`: off while the line is not set up to drive it (not
    // taken, or not an output); else lit when driven low, as the board wires
    // its LEDs, and dark when driven high.
    enum class Led { NotSetUp, Dark, Lit };
    Led led(uint32_t line) const;
    bool led_lit(uint32_t line) const { return led(line) == Led::Lit; }

    bool known(uint32_t address) const;
    uint32_t read(uint32_t address) const { return peek(address); }
    void write(uint32_t address, uint32_t value);

private:
    uint32_t ctl_ = 0, claim_ = 0, dir_ = 0, latch_ = 0, inputs_ = 0;
};

}  // namespace sim
