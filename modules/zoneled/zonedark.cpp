// zonedark: puts the DMZ LED out (line 17 driven high) when loaded; nothing else.
#include "board.h"
#include "kernel.h"

MODULE_TAG(BOARD_KERNEL_VERSION_TAG);

int init_module(void)
{
    unsigned long flags;

    reg_write(GPIO_CLAIM, reg_read(GPIO_CLAIM) & ~DMZ_LED_LINE);
    reg_write(GPIO_DIR, reg_read(GPIO_DIR) | DMZ_LED_LINE);
    // brdio's monitor changes line 18 of GPIO_DATA from its timer: with
    // interrupts masked it cannot run between our read and write and lose its
    // change.
    flags = local_irq_save();
    reg_write(GPIO_DATA, reg_read(GPIO_DATA) | DMZ_LED_LINE);
    local_irq_restore(flags);
    return 0;
}

// The line keeps the level the load set.
void cleanup_module(void) {}
