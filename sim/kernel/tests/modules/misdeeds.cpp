// Test module: each function breaks one rule of the kernel, for its
// self-checks. Its device's open and release do not count the module as used.
#include "board.h"
#include "kernel.h"

extern "C" {
void misdeeds_unknown_register(void);
void misdeeds_half_register(void);
void misdeeds_guard_page(void);
void misdeeds_guard_fetch(void);
void misdeeds_caller_memory_in_timer(void);
void misdeeds_unregister_unknown_node(void);
void misdeeds_leave_node(void);
void misdeeds_print(void);
void misdeeds_print_in_timer(void);
}

static struct file_operations misdeeds_fops;
static int misdeeds_major = -1;
static struct timer_list misdeeds_timer;

static int misdeeds_open(struct inode *inode, struct file *file) { return 0; }

void misdeeds_unknown_register(void) { (void)reg_read(GPIO_CTL + 4); }

// A half-word load from a register (only the board's objects can make one).
void misdeeds_half_register(void)
{
#if KERNEL_TARGET
    (void)*(volatile unsigned short *)(GPIO_DATA + 2);
#endif
}

#if KERNEL_TARGET
// The first word past the module's own pages: the guard page behind them.
static unsigned int misdeeds_guard(void)
{
    unsigned int end = (unsigned int)&__this_module + __this_module.size;
    return (end + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1);
}
#endif

// A read of the guard page, which no exception-table entry covers (only the
// board's objects can make one).
void misdeeds_guard_page(void)
{
#if KERNEL_TARGET
    (void)*(volatile unsigned int *)misdeeds_guard();
#endif
}

// A call into the guard page: the fault is the fetch of its first
// instruction.
void misdeeds_guard_fetch(void)
{
#if KERNEL_TARGET
    ((void (*)(void))misdeeds_guard())();
#endif
}

static void misdeeds_read_caller(unsigned long data)
{
    unsigned int v;
    get_user32(&v, 0x00400000u);
}

static void misdeeds_print_tick(unsigned long data) { printk("misdeeds: tick\n"); }

static void misdeeds_arm(void (*function)(unsigned long))
{
    misdeeds_timer.function = function;
    misdeeds_timer.expires = jiffies + 1;
    add_timer(&misdeeds_timer);
}

void misdeeds_caller_memory_in_timer(void) { misdeeds_arm(misdeeds_read_caller); }

void misdeeds_unregister_unknown_node(void) { devfs_unregister((devfs_handle_t)0x1234); }

void misdeeds_leave_node(void) { devfs_register(0, "misdeeds", 0, misdeeds_major, 0, 0x21a0, &misdeeds_fops, 0); }

void misdeeds_print(void) { printk("misdeeds: print\n"); }

void misdeeds_print_in_timer(void) { misdeeds_arm(misdeeds_print_tick); }

int init_module(void)
{
    misdeeds_fops.open = misdeeds_open;
    misdeeds_major = devfs_register_chrdev(0, "misdeeds", &misdeeds_fops);
    return misdeeds_major < 0 ? -1 : 0;
}

void cleanup_module(void)
{
    del_timer(&misdeeds_timer);
    devfs_unregister_chrdev(misdeeds_major, "misdeeds");
}
