// Test module whose init takes a long while of host time (a busy loop, no
// kernel call) and then succeeds: a board that loads it at boot boots slowly.
#include "kernel.h"

int init_module(void)
{
    for (volatile unsigned long i = 0; i < 100000000UL; i = i + 1)
        ;
    return 0;
}

void cleanup_module(void) {}
