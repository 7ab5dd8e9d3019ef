// Test module: keeps the address limit its code runs under outside a task's
// call: in a timer callback, and in the hooks the wireless driver calls,
// which it offers in brdio's stead.
#include "kernel.h"

extern "C" {
unsigned int limits_in_timer, limits_in_hook;
void limits_arm(void);
}

static struct timer_list limits_timer;

static void limits_tick(unsigned long data) { limits_in_timer = current_addr_limit(); }

void limits_arm(void)
{
    limits_timer.function = limits_tick;
    limits_timer.expires = jiffies + 1;
    add_timer(&limits_timer);
}

void brdio_wlan_ready(void) { limits_in_hook = current_addr_limit(); }

void brdio_wlan_flash(void) {}

int init_module(void) { return 0; }

void cleanup_module(void) { del_timer(&limits_timer); }
