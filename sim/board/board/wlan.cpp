/*
 * Passes each call to the kernel through the board's kernel_call and hands back its answer.
 */
#include "wlan.hpp"

#include "board.hpp"

namespace board {

bool Wlan::ready()
{
    sim::Kernel &k = board_.kernel();
    return board_.kernel_call([&] { return k.wlan_ready(); });
}

bool Wlan::blink()
{
    sim::Kernel &k = board_.kernel();
    return board_.kernel_call([&] { return k.wlan_blink(); });
}

}  // namespace board
