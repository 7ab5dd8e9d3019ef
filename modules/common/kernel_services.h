// The kernel's services and data words that the board's modules may use,
// each written once. The modules' prototypes (kernel.h), the simulated
// kernel's table of services and its entry points for this machine's objects,
// and the check of the built objects' undefined symbols are all made from
// these lists.
#ifndef BOARD_MODULES_KERNEL_SERVICES_H
#define BOARD_MODULES_KERNEL_SERVICES_H

// SERVICE(result, name, parameters, arguments): a function of the kernel.
// VARIADIC(result, name, parameters, attributes): one with values after a
//   format.
// LIBRARY(result, name, parameters, arguments): one that code built for this
//   machine takes from its C library, so that only the board's objects call
//   the simulated kernel's.
#define KERNEL_SERVICES(SERVICE, VARIADIC, LIBRARY)                                                          \
    VARIADIC(int, printk, (const char *fmt, ...), __attribute__((format(printf, 1, 2))))                      \
    LIBRARY(void *, memset, (void *s, int c, __SIZE_TYPE__ n), (s, c, n))                                    \
    SERVICE(int, register_chrdev, (unsigned int major, const char *name, struct file_operations *fops),      \
            (major, name, fops))                                                                             \
    SERVICE(int, unregister_chrdev, (unsigned int major, const char *name), (major, name))                   \
    SERVICE(int, devfs_register_chrdev, (unsigned int major, const char *name, struct file_operations *fops), \
            (major, name, fops))                                                                             \
    SERVICE(int, devfs_unregister_chrdev, (unsigned int major, const char *name), (major, name))             \
    SERVICE(devfs_handle_t, devfs_register,                                                                  \
            (devfs_handle_t dir, const char *name, unsigned int flags, unsigned int major, unsigned int minor, \
             unsigned int mode, void *ops, void *info),                                                      \
            (dir, name, flags, major, minor, mode, ops, info))                                               \
    SERVICE(void, devfs_unregister, (devfs_handle_t handle), (handle))                                       \
    SERVICE(void, add_timer, (struct timer_list * timer), (timer))                                           \
    SERVICE(int, del_timer, (struct timer_list * timer), (timer))                                            \
    SERVICE(void, machine_restart, (char *command), (command))

// DATA(type, name): a data word of the kernel; __this_module is the record of
// the module being loaded, which the loader provides.
#define KERNEL_DATA(DATA)                                                                                    \
    DATA(struct module, __this_module)                                                                       \
    DATA(volatile unsigned int, jiffies)                                                                     \
    DATA(unsigned int, loops_per_jiffy)

#endif
