// brdio: the board's reset button and WLAN LED, the board restart, and the
// restore-default request that user space reads through the "brdio" device.
#include "board.h"
#include "kernel.h"

MODULE_TAG(BOARD_KERNEL_VERSION_TAG);

// The request, its block, the node's mode, the monitor's periods and the
// wireless driver's calls are the board's interface (board_interface.h).

// Shared between the hooks, the monitor's timer and requests without a lock:
// each is an aligned word read or written whole.
static int major;
static devfs_handle_t handle;
static volatile unsigned int wlan;
static volatile unsigned int wlanled;
static volatile unsigned int wlanflash;
static unsigned int btick;
static volatile unsigned int restore;
static struct timer_list brdio_timer;
static struct file_operations dev_fops;

static int brdio_reboot(void)
{
    reg_write(GPIO_CTL, 0);
    boot_entry();
    return 0;
}

static void brdio_arm(void)
{
    brdio_timer.expires = jiffies + BRDIO_POLL_TICKS;
    add_timer(&brdio_timer);
}

// Every poll: count the polls that find the button pressed, act on its release,
// then drive the WLAN LED. A released long press raises the restore-default
// request and stops the monitor for good.
static void brdio_gpiomonitor(unsigned long data)
{
    if (!(reg_read(GPIO_DATA) & RESET_BUTTON_LINE)) {
        btick++;
        if (btick >= BRDIO_LONG_PRESS)
            printk("#      << RESET TO DEFAULT >>\n");
    } else if (btick >= BRDIO_LONG_PRESS) {
        restore = restore + 1;
        return;
    } else if (btick != 0) {
        brdio_reboot();
    }

    if (wlan) {
        if (!wlanled) {
            reg_write(GPIO_DATA, reg_read(GPIO_DATA) & ~WLAN_LED_LINE);
            wlanled = 1;
        } else if (wlanflash) {
            // One dark poll serves every blink asked for since the last one.
            reg_write(GPIO_DATA, reg_read(GPIO_DATA) | WLAN_LED_LINE);
            wlanled = 0;
            wlanflash = 0;
        }
    }
    brdio_arm();
}

static int brdio_open(struct inode *inode, struct file *file)
{
    mod_inc_use_count();
    return 0;
}

static int brdio_stop(struct inode *inode, struct file *file)
{
    mod_dec_use_count();
    return 0;
}

static int brdio_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
    unsigned int address = (unsigned int)arg;
    unsigned int request;
    unsigned int word;
    unsigned int value_addr;
    int subcommand;

    if (IOC_TYPE(cmd) != 'H' || IOC_NR(cmd) >= 2)
        return -ENOTTY;
    if ((IOC_DIR(cmd) & (IOC_READ | IOC_WRITE)) && !access_ok(address, IOC_SIZE(cmd)))
        return -EFAULT;
    if (cmd != BRDIO_IOC_PRIVATE) {
        printk("brdio: no such ioctl command [0x%08X]\n", cmd);
        return 0;
    }
    if (get_user32(&request, address)) {
        printk("# brdio_ioctl: get_user error!!\n");
        return -EFAULT;
    }
    if (get_user32(&word, request + __builtin_offsetof(struct brdio_request, subcommand)))
        return -EFAULT;
    subcommand = (int)word;

    switch (subcommand) {
    case BRDIO_PRIV_REBOOT:
        // The node's mode is the access control, as for the watchdog's node:
        // the board's kernel gives modules no capability test to call.
        brdio_reboot();
        return 0;
    case BRDIO_PRIV_GET_RESTORE:
        if (get_user32(&value_addr, request + __builtin_offsetof(struct brdio_request, value_addr)))
            return -EFAULT;
        if (put_user32(restore, value_addr))
            return -EFAULT;
        return 0;
    default:
        printk("# brdio_ioctl: unknown private command - [%d]\n", subcommand);
        return 0;
    }
}

void brdio_wlan_ready(void) { wlan = wlan + 1; }

void brdio_wlan_flash(void) { wlanflash = wlanflash + 1; }

EXPORT_SYMBOL(brdio_wlan_ready);
EXPORT_SYMBOL(brdio_wlan_flash);

int init_module(void)
{
    unsigned long flags;
    unsigned int limit = current_addr_limit();

    // The load runs in the loading process's system call, under a user
    // limit (in either of its forms). Anything else there means this build
    // reads the limit from the wrong place in the task record, and every
    // range check of caller memory would be wrong with it: refuse to serve
    // requests at all.
    if (!is_user_ds(limit)) {
        printk("# brdio: task address limit at offset 0x%x reads 0x%08x, not a user limit: "
               "build with TASK_ADDR_LIMIT_OFFSET set to the board kernel's THREAD_CURDS\n",
               TASK_ADDR_LIMIT, limit);
        return -1;
    }

    memset(&dev_fops, 0, sizeof(dev_fops));
    dev_fops.open = brdio_open;
    dev_fops.ioctl = brdio_ioctl;
    dev_fops.release = brdio_stop;

    major = devfs_register_chrdev(0, BRDIO_DEVICE, &dev_fops);
    if (major < 0) {
        printk("# devfs_register_chrdev: fail\n");
        return -1;
    }
    handle = devfs_register(0, BRDIO_DEVICE, 0, major, 0, BRDIO_NODE_MODE, &dev_fops, 0);
    if (!handle) {
        printk("# devfs_register: fail\n");
        devfs_unregister_chrdev(major, BRDIO_DEVICE);
        return -1;
    }

    reg_write(GPIO_CLAIM, reg_read(GPIO_CLAIM) & ~(RESET_BUTTON_LINE | WLAN_LED_LINE));
    udelay10();
    reg_write(GPIO_DIR, (reg_read(GPIO_DIR) & ~RESET_BUTTON_LINE) | WLAN_LED_LINE);
    udelay10();
    // GPIO_DATA is shared with timers (this module's monitor changes line 18
    // from one): with interrupts masked no timer can run between the read and
    // the write and have its change undone by ours.
    flags = local_irq_save();
    reg_write(GPIO_DATA, reg_read(GPIO_DATA) | WLAN_LED_LINE);
    local_irq_restore(flags);

    brdio_timer.list.next = 0;
    brdio_timer.list.prev = 0;
    brdio_timer.data = 0;
    brdio_timer.function = brdio_gpiomonitor;
    brdio_arm();
    return 0;
}

void cleanup_module(void)
{
    if (handle)
        devfs_unregister(handle);
    if (major >= 0)
        devfs_unregister_chrdev(major, BRDIO_DEVICE);
    del_timer(&brdio_timer);
}
