// Test module: lights the DMZ LED like zonelit, but changes GPIO_DATA without
// masking interrupts.
#include "board.h"
#include "kernel.h"

int init_module(void)
{
    reg_write(GPIO_CLAIM, reg_read(GPIO_CLAIM) & ~DMZ_LED_LINE);
    reg_write(GPIO_DIR, reg_read(GPIO_DIR) | DMZ_LED_LINE);
    reg_write(GPIO_DATA, reg_read(GPIO_DATA) & ~DMZ_LED_LINE);
    return 0;
}

void cleanup_module(void) {}
