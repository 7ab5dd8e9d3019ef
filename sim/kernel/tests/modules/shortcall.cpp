// Test module (MIPS objects only), built without long calls: its call to
// printk is a 26-bit jump, which reaches only the 256 MiB region the module
// lies in, never the kernel's own code.
#include "kernel.h"

int init_module(void)
{
    printk("shortcall: loaded\n");
    return 0;
}

void cleanup_module(void) {}
