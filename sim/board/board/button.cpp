/*
 * Drives the button's GPIO input and samples the board after each change; hold() sets its due time
 * after press(), which clears it.
 */
#include "button.hpp"

#include "board.hpp"

namespace board {

void Button::press()
{
    board_.kernel().gpio().press_button();
    pressed_ = true;
    release_due_.reset();
    board_.sample();
}

void Button::release()
{
    board_.kernel().gpio().release_button();
    pressed_ = false;
    release_due_.reset();
    board_.sample();
}

void Button::hold(Ticks ticks)
{
    press();
    release_due_ = board_.uptime() + ticks;
}

}  // namespace board
