// Test module whose load never returns: its init loops forever.
#include "kernel.h"

int init_module(void)
{
    for (;;)
        __asm__ __volatile__(".rept 30\n\tnop\n\t.endr");
}

void cleanup_module(void) {}
