// Test module whose init reads the first word past its own pages, the guard
// page behind them, at a line of its own: a fault no exception-table entry
// fixes up, for a debugger to stop at.
#include "board.h"
#include "kernel.h"

int init_module(void)
{
    unsigned int end = (unsigned int)&__this_module + __this_module.size;
    volatile unsigned int *guard = (volatile unsigned int *)((end + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1));
    return (int)*guard;  // the faulting read
}

void cleanup_module(void) {}
