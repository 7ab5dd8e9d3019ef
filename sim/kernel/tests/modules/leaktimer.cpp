// Test module whose unload forgets its timer and its character device.
#include "kernel.h"

static struct timer_list timer;
static struct file_operations fops;

static void tick(unsigned long data) { printk("tick\n"); }

int init_module(void)
{
    register_chrdev(200, "leak", &fops);
    timer.function = tick;
    timer.expires = jiffies + 10;
    add_timer(&timer);
    return 0;
}

void cleanup_module(void) {}
