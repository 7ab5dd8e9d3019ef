// Test module (MIPS objects only): keeps the address it was loaded at.
#include "kernel.h"

extern "C" {
struct module *where = &__this_module;
}

int init_module(void) { return 0; }

void cleanup_module(void) {}
