// Test module (MIPS objects only): keeps the address it was loaded at and the
// one just past its variables, which end on a page boundary: the module
// takes whole pages, so the gap it leaves fits another copy exactly.
#include "kernel.h"

extern "C" {
struct module *where = &__this_module;
char where_fill[0x1000] __attribute__((aligned(0x1000)));
char *where_ends = where_fill + sizeof where_fill;
}

int init_module(void) { return 0; }

void cleanup_module(void) {}
