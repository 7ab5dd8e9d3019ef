// Test module: keeps the address limit its code runs under outside a task's
// call (in a timer callback, and in the two hooks the wireless driver calls,
// which it offers in brdio's stead) and in a task's call (its device's open).
#include "kernel.h"

extern "C" {
unsigned int limits_in_timer, limits_in_ready, limits_in_blink, limits_in_open;
void limits_arm(void);
}

static struct timer_list limits_timer;
static struct file_operations limits_fops;
static int limits_major = -1;

static void limits_tick(unsigned long data) { limits_in_timer = current_addr_limit(); }

static int limits_open(struct inode *inode, struct file *file)
{
    limits_in_open = current_addr_limit();
    return 0;
}

void limits_arm(void)
{
    limits_timer.function = limits_tick;
    limits_timer.expires = jiffies + 1;
    add_timer(&limits_timer);
}

void brdio_wlan_ready(void) { limits_in_ready = current_addr_limit(); }

void brdio_wlan_flash(void) { limits_in_blink = current_addr_limit(); }

int init_module(void)
{
    limits_fops.open = limits_open;
    limits_major = devfs_register_chrdev(0, "limits", &limits_fops);
    return limits_major < 0 ? -1 : 0;
}

void cleanup_module(void)
{
    del_timer(&limits_timer);
    devfs_unregister_chrdev(limits_major, "limits");
}
