// Test module: offers one function through its export table and keeps another
// global one, the service needsym calls, to itself.
#include "kernel.h"

extern "C" {
void keeps_offered(void);
void no_such_service(void);
}

void keeps_offered(void) {}
void no_such_service(void) {}

EXPORT_SYMBOL(keeps_offered);

int init_module(void) { return 0; }

void cleanup_module(void) {}
