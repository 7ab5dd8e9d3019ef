// Test module whose timer, a second after the load, never returns: it loops
// without calling the kernel, so on this machine's objects nothing in the
// board can look for a stop until the process itself is ended.
#include "kernel.h"

static struct timer_list timer;

static void spin(unsigned long data)
{
    for (;;)
        __asm__ __volatile__("");
}

int init_module(void)
{
    timer.function = spin;
    timer.expires = jiffies + 100;
    add_timer(&timer);
    return 0;
}

void cleanup_module(void) { del_timer(&timer); }
