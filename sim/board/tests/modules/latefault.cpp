// Test module whose timer, a second after the load, arms itself twice: a
// broken kernel rule long after insmod returned, while the clock runs.
#include "kernel.h"

static struct timer_list timer;

static void tick(unsigned long data)
{
    timer.expires = jiffies + 10;
    add_timer(&timer);
    add_timer(&timer);
}

int init_module(void)
{
    timer.function = tick;
    timer.expires = jiffies + 100;
    add_timer(&timer);
    return 0;
}

void cleanup_module(void) { del_timer(&timer); }
