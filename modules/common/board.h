// Access to the board's general-purpose I/O block and its boot entry (their
// addresses are in board_interface.h).
#ifndef BOARD_MODULES_BOARD_H
#define BOARD_MODULES_BOARD_H

#include "board_interface.h"
#include "kernel.h"

#if KERNEL_TARGET

// Register access and restart for module code, with two bodies chosen by KERNEL_TARGET: volatile
// loads and stores at the address itself, or calls to the sim_ functions.
static inline unsigned int reg_read(unsigned int address) { return *(volatile unsigned int *)address; }

// Stores the whole word, so changing one line's bit takes a read first, and nothing here makes
// that pair atomic.
static inline void reg_write(unsigned int address, unsigned int value)
{
    *(volatile unsigned int *)address = value;
}

// Calls the fixed address as a function; writing GPIO_CTL beforehand is left to the caller, as
// brdio_reboot does.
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
