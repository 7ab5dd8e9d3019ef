// Stand-in for the board's wireless driver: a module that calls brdio's hooks,
// so it loads only while brdio is loaded. The simulated kernel calls the two
// functions below when a test or the board says the radio came up or sent a
// frame.
#include "kernel.h"

extern "C" {
void wlandrv_radio_up(void);
void wlandrv_transmit(void);
}

void wlandrv_radio_up(void) { brdio_wlan_ready(); }

void wlandrv_transmit(void) { brdio_wlan_flash(); }

int init_module(void) { return 0; }

void cleanup_module(void) {}
