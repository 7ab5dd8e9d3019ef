// Test module: four timers armed out of order, each logging when it fires,
// and one more armed on request with an expiry already reached.
#include "kernel.h"

extern "C" void timers_arm_late(void);

static struct timer_list timer_a, timer_b, timer_c, timer_d, timer_late;

static void fired(unsigned long name) { printk("%c %u\n", (int)name, jiffies); }

static void arm(struct timer_list *t, char name, unsigned int ahead)
{
    t->function = fired;
    t->data = (unsigned long)name;
    t->expires = jiffies + ahead;
    add_timer(t);
}

void timers_arm_late(void) { arm(&timer_late, 'L', 0u - 5u); }

int init_module(void)
{
    arm(&timer_a, 'A', 30);
    arm(&timer_b, 'B', 10);
    arm(&timer_c, 'C', 20);
    arm(&timer_d, 'D', 10);
    return 0;
}

void cleanup_module(void)
{
    printk("cleanup\n");
    del_timer(&timer_a);
    del_timer(&timer_b);
    del_timer(&timer_c);
    del_timer(&timer_d);
    del_timer(&timer_late);
}
