// The board's general-purpose I/O block and boot entry, reached through the
// processor's uncached, unmapped window.
#ifndef BOARD_MODULES_BOARD_H
#define BOARD_MODULES_BOARD_H

#include "kernel.h"

// Registers: bit n of each belongs to line n.
#define GPIO_CTL 0xbd012000u    // written with 0 just before the jump to the boot entry
#define GPIO_CLAIM 0xbd01200cu  // a line's bit is cleared to take the line into use
#define GPIO_DIR 0xbd012010u    // set: output; clear: input
#define GPIO_DATA 0xbd012014u   // input level, or the level an output drives

#define RESET_BUTTON_LINE 0x00010000u  // line 16, input: 1 released, 0 pressed
#define DMZ_LED_LINE 0x00020000u       // line 17, output: lit when driven low
#define WLAN_LED_LINE 0x00040000u      // line 18, output: lit when driven low

// Start of the board's boot code; calling it restarts the board.
#define BOOT_ENTRY 0xbe000000u

#if KERNEL_TARGET

static inline unsigned int reg_read(unsigned int address) { return *(volatile unsigned int *)address; }

static inline void reg_write(unsigned int address, unsigned int value)
{
    *(volatile unsigned int *)address = value;
}

static inline void boot_entry(void) { ((void (*)(void))BOOT_ENTRY)(); }

#else

extern "C" {
unsigned int sim_reg_read(unsigned int address);
void sim_reg_write(unsigned int address, unsigned int value);
void sim_boot_entry(void);
}

static inline unsigned int reg_read(unsigned int address) { return sim_reg_read(address); }
static inline void reg_write(unsigned int address, unsigned int value) { sim_reg_write(address, value); }
static inline void boot_entry(void) { sim_boot_entry(); }

#endif

#endif
