// tickguard: software watchdog. Restarts the system unless a keeper sends a
// request to /dev/watchdog (character major 113) at least every 15 seconds.
#include "kernel.h"


// Its periods and limit are the board's interface (board_interface.h).

extern "C" {
// Checks since the last request, held at WATCHDOG_LIMIT once reached.
int WatchDogCount;
struct timer_list WatchDogTimer;
void WatchDogCheck(unsigned long data);
}

static int registered;

static int watchdog_open(struct inode *inode, struct file *file)
{
    mod_inc_use_count();
    return 0;
}

static int watchdog_close(struct inode *inode, struct file *file)
{
    mod_dec_use_count();
    return 0;
}

// Any request keeps the system up; neither its number nor its argument matter.
static int watchdog_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
    WatchDogCount = 0;
    return 0;
}

static struct file_operations watchdog_fops = {
    .ioctl = watchdog_ioctl,
    .open = watchdog_open,
    .release = watchdog_close,
};

void WatchDogCheck(unsigned long data)
{
    if (WatchDogCount < WATCHDOG_LIMIT) {
        WatchDogCount++;
    } else {
        printk("<<< Softwrae Watchdog >>> : Restarting system.\n");
        machine_restart(0);
    }
    // Re-armed even after a restart attempt: should it come back, the next
    // check tries again.
    WatchDogTimer.expires = jiffies + WATCHDOG_PERIOD_TICKS;
    add_timer(&WatchDogTimer);
}

int init_module(void)
{
    if (register_chrdev(WATCHDOG_MAJOR, WATCHDOG_DEVICE, &watchdog_fops) != 0)
        printk("register /dev/watchdog error !!\n");
    else
        registered = 1;

    WatchDogTimer.function = WatchDogCheck;
    WatchDogTimer.expires = jiffies + WATCHDOG_FIRST_TICKS;
    add_timer(&WatchDogTimer);
    return 0;
}

void cleanup_module(void)
{
    del_timer(&WatchDogTimer);
    if (registered)
        unregister_chrdev(WATCHDOG_MAJOR, WATCHDOG_DEVICE);
}
