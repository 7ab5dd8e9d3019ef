// Test module (MIPS objects only): loops of a known count, for the coverage
// count's tests. Each call runs its body loops_rounds times; loops_masked
// reads the GPIO register with interrupts masked, so that an interrupt due at
// the read stops the code where they are unmasked, inside the loop.
#include "board_interface.h"
#include "kernel.h"

extern "C" {
unsigned int loops_rounds = 5;
volatile unsigned int loops_sum;
void loops_run(void);
void loops_masked(void);
}

void loops_run(void)
{  // where loops_run starts
    for (unsigned int i = 0; i < loops_rounds; ++i)
        loops_sum = loops_sum + i * 3 + 1;  // the loop's body
    if (loops_rounds > 100)
        loops_sum = 0;  // never run
}

void loops_masked(void)
{
    for (unsigned int i = 0; i < loops_rounds; ++i) {
        unsigned long flags = local_irq_save();
        unsigned int level = *reinterpret_cast<volatile unsigned int *>(GPIO_DATA);
        local_irq_restore(flags);
        loops_sum = loops_sum + level;  // after the unmasking
    }
}

int init_module(void)
{
    loops_run();
    return 0;
}

void cleanup_module(void) {}
