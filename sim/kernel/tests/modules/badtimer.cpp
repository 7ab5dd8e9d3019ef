// Test module that arms its timer a second time while it is pending.
#include "kernel.h"

static struct timer_list timer;

static void tick(unsigned long data) {}

int init_module(void)
{
    timer.function = tick;
    timer.expires = jiffies + 10;
    add_timer(&timer);
    add_timer(&timer);
    return 0;
}

void cleanup_module(void) { del_timer(&timer); }
