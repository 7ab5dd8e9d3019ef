// Test module: logs what its record holds (use count, flags, the name of the
// next module in the kernel's list) in init, open, release and cleanup, with a device to open. Built a second time as
// record_busy, whose init fails with a positive number after logging.
#include "kernel.h"

#ifndef RECORD_INIT_RESULT
#define RECORD_INIT_RESULT 0
#endif

static struct file_operations record_fops;
static int record_major = -1;

static void record_show(const char *when)
{
    printk("%s: count %d flags 0x%lx next %s\n", when, __this_module.usecount, __this_module.flags,
           __this_module.next->name);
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

int init_module(void)
{
    record_show("init");
    if (RECORD_INIT_RESULT)
        return RECORD_INIT_RESULT;
    record_fops.open = record_open;
    record_fops.release = record_release;
    record_major = devfs_register_chrdev(0, "record", &record_fops);
    return record_major < 0 ? -1 : 0;
}

void cleanup_module(void)
{
    record_show("cleanup");
    if (record_major >= 0)
        devfs_unregister_chrdev(record_major, "record");
}
