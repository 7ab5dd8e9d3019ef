// Test module (MIPS objects only): a loop of a known count, for the coverage
// count's tests. Each call runs its body loops_rounds times.
#include "kernel.h"

extern "C" {
unsigned int loops_rounds = 5;
volatile unsigned int loops_sum;
void loops_run(void);
}

void loops_run(void)
{
    for (unsigned int i = 0; i < loops_rounds; ++i)
        loops_sum = loops_sum + i * 3 + 1;  // the loop's body
    if (loops_rounds > 100)
        loops_sum = 0;  // never run
}

int init_module(void)
{
    loops_run();
    return 0;
}

void cleanup_module(void) {}
