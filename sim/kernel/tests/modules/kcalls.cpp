// Test module: calls kernel services with values the tests can tell apart,
// and checks the caller's address limit on both sides of a register read,
// where an interrupt may come in.
#include "board.h"
#include "kernel.h"

extern "C" {
unsigned int kcalls_fill_words[2] = {0x11111111u, 0x11111111u};
unsigned int kcalls_limit_at;  // a caller address the range check is asked about
int kcalls_limit_before, kcalls_limit_after;
void kcalls_node(void);
void kcalls_fill(void);
void kcalls_limit(void);
}

static struct file_operations kcalls_fops;
static int kcalls_major = -1;
static devfs_handle_t kcalls_handle;

static int kcalls_open(struct inode *inode, struct file *file)
{
    printk("kcalls: open\n");
    return 0;
}

// Every argument of the eight is different, the last four on the stack.
void kcalls_node(void)
{
    kcalls_handle = devfs_register(0, "kcalls", 0, kcalls_major, 5, 0x2124, &kcalls_fops, 0);
}

void kcalls_fill(void) { memset(kcalls_fill_words, 0x5a, 4); }

// The interrupt comes in after the read, by the time the next call into the
// kernel is made at the latest.
void kcalls_limit(void)
{
    kcalls_limit_before = access_ok(kcalls_limit_at, 4);
    (void)reg_read(GPIO_DATA);
    printk("kcalls: limit\n");
    kcalls_limit_after = access_ok(kcalls_limit_at, 4);
}

int init_module(void)
{
    kcalls_fops.open = kcalls_open;
    kcalls_major = devfs_register_chrdev(0, "kcalls", &kcalls_fops);
    return kcalls_major < 0 ? -1 : 0;
}

void cleanup_module(void)
{
    if (kcalls_handle)
        devfs_unregister(kcalls_handle);
    devfs_unregister_chrdev(kcalls_major, "kcalls");
}
