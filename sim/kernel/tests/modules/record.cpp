// Test module: logs what its record holds (its name, use count, flags, the
// size of its export table, the name of the next module in the kernel's
// list) in init, open, release and cleanup, with a device to open. Its init
// takes a use count of its own, which record_unhold gives back. Built a
// second time as busy, whose init fails with a positive number after logging.
#include "kernel.h"

#ifndef RECORD_INIT_RESULT
#define RECORD_INIT_RESULT 0
#endif

extern "C" void record_unhold(void);

static struct file_operations record_fops;
static int record_major = -1;

static void record_show(const char *when)
{
    printk("%s: %s count %d flags 0x%lx syms %u next %s\n", when, __this_module.name, __this_module.usecount,
           __this_module.flags, __this_module.nsyms, __this_module.next->name);
}

static int record_open(struct inode *inode, struct file *file)
{
    mod_inc_use_count();
    record_show("open");
    return 0;
}

static int record_release(struct inode *inode, struct file *file)
{
    mod_dec_use_count();
    record_show("release");
    return 0;
}

// The count init took, given back. Neither marks the module visited or used.
void record_unhold(void) { __this_module.usecount = __this_module.usecount - 1; }

EXPORT_SYMBOL(record_unhold);

int init_module(void)
{
    record_show("init");
    if (RECORD_INIT_RESULT)
        return RECORD_INIT_RESULT;
    record_fops.open = record_open;
    record_fops.release = record_release;
    record_major = devfs_register_chrdev(0, "record", &record_fops);
    if (record_major < 0)
        return -1;
    __this_module.usecount = __this_module.usecount + 1;
    return 0;
}

void cleanup_module(void)
{
    record_show("cleanup");
    if (record_major >= 0)
        devfs_unregister_chrdev(record_major, "record");
}
