// Test module (MIPS objects only): takes three quarters of module memory.
#include "kernel.h"

extern "C" {
char hog_space[12 << 20];
}

int init_module(void) { return 0; }

void cleanup_module(void) {}
