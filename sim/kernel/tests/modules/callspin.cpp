// Test module (MIPS objects only): an init that never returns, calling into
// the kernel on every round, so that its budget of emulated instructions
// lasts seconds rather than a fraction of one: time for a stop to come in
// while it runs.
#include "kernel.h"

static struct timer_list callspin_timer;

int init_module(void)
{
    for (;;)
        del_timer(&callspin_timer);
    return 0;
}

void cleanup_module(void) {}
