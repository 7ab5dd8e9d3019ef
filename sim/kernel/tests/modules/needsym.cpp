// Test module that calls a service no kernel provides.
#include "kernel.h"

extern "C" void no_such_service(void);

int init_module(void)
{
    no_such_service();
    return 0;
}

void cleanup_module(void) {}
