/*
 * Models four registers as plain words, plus the levels that outside signals put on the input
 * lines. A write stores the whole word, and poke takes the same path; only a read of the data
 * register combines several of them. The LED state is not stored but worked out from claim,
 * direction and latch on each query.
 */
#include "gpio.hpp"

namespace sim {

// Power-on state: no line taken, every line an input, the output latch low,
// and every input pulled high (the reset button released).
void Gpio::power_on()
{
    ctl_ = 0;
    claim_ = 0xffffffffu;
    dir_ = 0;
    latch_ = 0;
    inputs_ = 0xffffffffu;
}

bool Gpio::known(uint32_t address) const
{
    return address == GPIO_CTL || address == GPIO_CLAIM || address == GPIO_DIR || address == GPIO_DATA;
}

uint32_t Gpio::peek(uint32_t address) const
{
    switch (address) {
    case GPIO_CTL:
        return ctl_;
    case GPIO_CLAIM:
        return claim_;
    case GPIO_DIR:
        return dir_;
    case GPIO_DATA:
        // Output lines read back the latch, the others the outside level: dir_ 1, latch_ 1 and
        // inputs_ 0xfffffffe give 0xffffffff.
        return (latch_ & dir_) | (inputs_ & ~dir_);
    }
    return 0;
}

void Gpio::poke(uint32_t address, uint32_t value) { write(address, value); }

void Gpio::write(uint32_t address, uint32_t value)
{
    switch (address) {
    case GPIO_CTL:
        ctl_ = value;
        break;
    case GPIO_CLAIM:
        claim_ = value;
        break;
    case GPIO_DIR:
        dir_ = value;
        break;
    case GPIO_DATA:
        latch_ = value;
        break;
    }
}

void Gpio::set_input_level(uint32_t lines, bool high)
{
    inputs_ = high ? (inputs_ | lines) : (inputs_ & ~lines);
}

// A claim bit of 0 means taken, so the all-ones word of power-on takes no line.
bool Gpio::is_output(uint32_t line) const { return !(claim_ & line) && (dir_ & line); }

Gpio::Led Gpio::led(uint32_t line) const
{
    if (!is_output(line))
        return Led::NotSetUp;
    return latch_ & line ? Led::Dark : Led::Lit;
}

}  // namespace sim
