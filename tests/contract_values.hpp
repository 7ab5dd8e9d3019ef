// The board's contract as the tests hold it: literal values, written apart
// from the modules' interface header (board_interface.h), so that a wrong
// value there fails a test instead of passing on the same mistake.
#pragma once

#include <cstdint>

namespace contract {

// The board's kernel.
constexpr uint64_t HZ = 100;
constexpr const char *KERNEL_VERSION_TAG = "kernel_version=2.4.26-uc0";

// The task's address limit: a user task's, in the two forms 2.4 MIPS kernels
// have had (all ones up to 2.4.26, the sign bit alone from 2.4.28 on), and
// the kernel's own.
constexpr uint32_t USER_LIMIT_ALL_ONES = 0xffffffffu;
constexpr uint32_t USER_LIMIT_SIGN_BIT = 0x80000000u;
constexpr uint32_t KERNEL_LIMIT = 0;

// brdio's device: its one request, its commands and block, its node.
constexpr uint32_t BRDIO_IOC_PRIVATE = 0x80044801u;
constexpr int REBOOT = 1;
constexpr int GET_RESTORE = 2;
constexpr uint32_t REQUEST_SUBCOMMAND = 0, REQUEST_VALUE_ADDR = 4;
constexpr uint32_t BRDIO_NODE_MODE = 0x21a0;  // character device, rw-r-----

// brdio's monitor: a poll every 5 ticks; a press seen in more polls in a row
// than this is a long one.
constexpr uint64_t TICKS_PER_POLL = 5;
constexpr unsigned LONGEST_SHORT_PRESS = 180;

// tickguard on /dev/watchdog: the first check 10 s after the load, then every
// 5 s; a keeper must send a request at least every 15 s, and a gap of more
// than 20 s always ends in a restart.
constexpr unsigned WATCHDOG_MAJOR = 113;
constexpr uint64_t WATCHDOG_FIRST_CHECK = 1000;
constexpr uint64_t WATCHDOG_CHECK_PERIOD = 500;
constexpr uint64_t WATCHDOG_KEEP_MAX = 1500;
constexpr uint64_t WATCHDOG_RESTART_AFTER = 2000;

}  // namespace contract
