// Test module whose init crashes the process it runs in: a board that loads
// it at boot dies before it answers.
#include "kernel.h"

int init_module(void) { __builtin_trap(); }

void cleanup_module(void) {}
