// The board's interface as the modules, the simulated kernel and board, and
// the fuzzers all see it: request numbers, device numbers, addresses, the
// place of the address limit in the task record, and the layouts of the
// kernel's records on the board (32-bit words), each written here once.
// Plain constants and brdio's two calls, so that the freestanding modules can
// include it too.
#ifndef BOARD_MODULES_BOARD_INTERFACE_H
#define BOARD_MODULES_BOARD_INTERFACE_H

// The board's kernel: its release, as module version tags name it, and its
// ticks a second.
#define BOARD_KERNEL_RELEASE "2.4.26-uc0"
#define BOARD_KERNEL_VERSION_KEY "kernel_version="
#define BOARD_KERNEL_VERSION_TAG BOARD_KERNEL_VERSION_KEY BOARD_KERNEL_RELEASE
constexpr unsigned int HZ = 100;

// Request numbers: bits 29-31 direction, 16-28 argument size, 8-15 type, 0-7 number.
#define IOC_NONE 1u
#define IOC_READ 2u
#define IOC_WRITE 4u
#define IOC_DIR(cmd) (((cmd) >> 29) & 0x7u)
#define IOC_SIZE(cmd) (((cmd) >> 16) & 0x1fffu)
#define IOC_TYPE(cmd) (((cmd) >> 8) & 0xffu)
#define IOC_NR(cmd) ((cmd)&0xffu)
#define IOC(dir, type, nr, size)                                                                             \
    (((unsigned int)(dir) << 29) | ((unsigned int)(size) << 16) | ((unsigned int)(type) << 8) |              \
     (unsigned int)(nr))

// The one request brdio acts on: direction write, size 4, type 'H', number 1.
constexpr unsigned int BRDIO_IOC_PRIVATE = 0x80044801u;
// Its private commands: restart now; store the restore-default request.
constexpr int BRDIO_PRIV_REBOOT = 1;
constexpr int BRDIO_PRIV_GET_RESTORE = 2;
// The request block in the caller's memory, two big-endian 32-bit words: the
// command, and the address of the int that receives the answer.
struct brdio_request {
    int subcommand;
    unsigned int value_addr;
};
constexpr unsigned int BRDIO_REQUEST_SUBCOMMAND = 0, BRDIO_REQUEST_VALUE_ADDR = 4, BRDIO_REQUEST_BYTES = 8;
static_assert(__builtin_offsetof(struct brdio_request, subcommand) == BRDIO_REQUEST_SUBCOMMAND);
static_assert(__builtin_offsetof(struct brdio_request, value_addr) == BRDIO_REQUEST_VALUE_ADDR);
static_assert(sizeof(struct brdio_request) == BRDIO_REQUEST_BYTES);
// What brdio offers the wireless driver: the radio is ready (the WLAN LED
// lights), a frame went out (one blink).
extern "C" {
void brdio_wlan_ready(void);
void brdio_wlan_flash(void);
}
// brdio's device, under that name in devfs and among the character devices.
#define BRDIO_DEVICE "brdio"
// Its devfs node: a character device, rw-r-----.
constexpr unsigned int BRDIO_NODE_MODE = 0x21a0;
// The button and LED monitor polls every 5 ticks; a press seen in this many
// polls in a row is a long one.
constexpr unsigned int BRDIO_POLL_TICKS = 5;
constexpr unsigned int BRDIO_LONG_PRESS = 181;

// /dev/watchdog, which the system provides and tickguard serves.
#define WATCHDOG_DEVICE "watchdog"
constexpr unsigned int WATCHDOG_MAJOR = 113;
// tickguard checks 1000 ticks after its load, then every 500; the check after
// this many without a request restarts the board.
constexpr unsigned int WATCHDOG_FIRST_TICKS = 1000;
constexpr unsigned int WATCHDOG_PERIOD_TICKS = 500;
constexpr int WATCHDOG_LIMIT = 3;

// The processor's memory page.
constexpr unsigned int PAGE_BYTES = 4096;

// GPIO registers, reached through the processor's uncached, unmapped window;
// bit n of each belongs to line n.
constexpr unsigned int GPIO_CTL = 0xbd012000u;    // written with 0 just before the jump to the boot entry
constexpr unsigned int GPIO_CLAIM = 0xbd01200cu;  // a line's bit is cleared to take the line into use
constexpr unsigned int GPIO_DIR = 0xbd012010u;    // set: output; clear: input
constexpr unsigned int GPIO_DATA = 0xbd012014u;   // input level, or the level an output drives
constexpr unsigned int GPIO_PAGE = GPIO_CTL & ~(PAGE_BYTES - 1);  // the page that holds them

constexpr unsigned int RESET_BUTTON_LINE = 0x00010000u;  // line 16, input: 1 released, 0 pressed
constexpr unsigned int DMZ_LED_LINE = 0x00020000u;       // line 17, output: lit when driven low
constexpr unsigned int WLAN_LED_LINE = 0x00040000u;      // line 18, output: lit when driven low

// Start of the board's boot code; calling it restarts the board.
constexpr unsigned int BOOT_ENTRY = 0xbe000000u;

// Where the calling task's address limit lies in its task record (which the
// board's kernel keeps in register $28): a property of the board kernel's
// build, handed in by the build setting of the same name.
#ifndef TASK_ADDR_LIMIT_OFFSET
#error "TASK_ADDR_LIMIT_OFFSET comes from the build (the CMake setting of that name)"
#endif
constexpr unsigned int TASK_ADDR_LIMIT = TASK_ADDR_LIMIT_OFFSET;
// What the limit holds for a user task's call, in either of the two forms
// 2.4 MIPS kernels have had: all ones up to the user-access rework of
// 2004-09-20 (2.4.26 among them, the default here), only the sign bit from
// 2.4.28 on (32-bit kernels). A range check looks at the sign bit alone, so
// both refuse the upper half. 0 when the kernel lifts the check for itself.
// A module's load runs inside the loading process's system call, so it sees
// a user limit.
constexpr unsigned int USER_DS = 0xffffffffu;
constexpr unsigned int USER_DS_SIGN_BIT = 0x80000000u;
constexpr unsigned int KERNEL_DS = 0;
constexpr bool is_user_ds(unsigned int limit) { return limit == USER_DS || limit == USER_DS_SIGN_BIT; }

// The kernel's records on the board, as byte offsets of 32-bit fields. The
// records made of such words below check them on every compiler; the
// modules' own records (kernel.h) are checked against them where they are
// built for the board.
// The module record (__this_module): the kernel's list link, the name, the
// size, the use count and flags, the export table (count and start), the
// dependencies, the entry points and the exception table's bounds; the rest
// are optional parts that the loader leaves empty.
constexpr unsigned int MODULE_SIZE_OF_STRUCT = 0, MODULE_NEXT = 4, MODULE_NAME = 8, MODULE_SIZE = 12,
                       MODULE_USECOUNT = 16, MODULE_FLAGS = 20, MODULE_NSYMS = 24, MODULE_NDEPS = 28,
                       MODULE_SYMS = 32, MODULE_DEPS = 36, MODULE_REFS = 40, MODULE_INIT = 44,
                       MODULE_CLEANUP = 48, MODULE_EX_TABLE_START = 52, MODULE_EX_TABLE_END = 56,
                       MODULE_RECORD_BYTES = 96;
// Its flags.
constexpr unsigned int MOD_RUNNING = 0x01, MOD_DELETED = 0x02, MOD_VISITED = 0x08, MOD_USED_ONCE = 0x10,
                       MOD_INITIALIZING = 0x40;
// A file-operations table.
constexpr unsigned int FOPS_IOCTL = 24, FOPS_OPEN = 32, FOPS_RELEASE = 40;
// A timer.
constexpr unsigned int TIMER_EXPIRES = 8, TIMER_DATA = 12, TIMER_FUNCTION = 16;
// An entry of the export table (__ksymtab): the symbol's address, its name.
constexpr unsigned int KSYMTAB_VALUE = 0, KSYMTAB_NAME = 4, KSYMTAB_ENTRY_BYTES = 8;
// An entry of the exception table (__ex_table): the instruction that may
// fault, where to go on when it does. The kernel searches a module's table by
// halving, so the entries ascend by instruction.
constexpr unsigned int EX_TABLE_INSN = 0, EX_TABLE_FIXUP = 4, EX_TABLE_ENTRY_BYTES = 8;

namespace board_words {
typedef unsigned int word;  // an address, a count or a flag word of the board's
struct module {
    word size_of_struct, next, name, size, usecount, flags, nsyms, ndeps, syms, deps, refs, init, cleanup,
        ex_table_start, ex_table_end, persist_start, persist_end, can_unload, runsize, kallsyms_start,
        kallsyms_end, archdata_start, archdata_end, kernel_data;
};
struct file_operations {
    word owner, llseek, read, write, readdir, poll, ioctl, mmap, open, flush, release, fsync, fasync, lock,
        readv, writev, sendpage, get_unmapped_area;
};
struct timer_list {
    word next, prev, expires, data, function;
};
struct module_symbol {
    word value, name;
};
struct exception_table_entry {
    word insn, fixup;
};
static_assert(sizeof(word) == 4);
static_assert(__builtin_offsetof(module, size_of_struct) == MODULE_SIZE_OF_STRUCT);
static_assert(__builtin_offsetof(module, next) == MODULE_NEXT);
static_assert(__builtin_offsetof(module, name) == MODULE_NAME);
static_assert(__builtin_offsetof(module, size) == MODULE_SIZE);
static_assert(__builtin_offsetof(module, usecount) == MODULE_USECOUNT);
static_assert(__builtin_offsetof(module, flags) == MODULE_FLAGS);
static_assert(__builtin_offsetof(module, nsyms) == MODULE_NSYMS);
static_assert(__builtin_offsetof(module, ndeps) == MODULE_NDEPS);
static_assert(__builtin_offsetof(module, syms) == MODULE_SYMS);
static_assert(__builtin_offsetof(module, deps) == MODULE_DEPS);
static_assert(__builtin_offsetof(module, refs) == MODULE_REFS);
static_assert(__builtin_offsetof(module, init) == MODULE_INIT);
static_assert(__builtin_offsetof(module, cleanup) == MODULE_CLEANUP);
static_assert(__builtin_offsetof(module, ex_table_start) == MODULE_EX_TABLE_START);
static_assert(__builtin_offsetof(module, ex_table_end) == MODULE_EX_TABLE_END);
static_assert(sizeof(module) == MODULE_RECORD_BYTES);
static_assert(__builtin_offsetof(file_operations, ioctl) == FOPS_IOCTL);
static_assert(__builtin_offsetof(file_operations, open) == FOPS_OPEN);
static_assert(__builtin_offsetof(file_operations, release) == FOPS_RELEASE);
static_assert(sizeof(file_operations) == 72);
static_assert(__builtin_offsetof(timer_list, expires) == TIMER_EXPIRES);
static_assert(__builtin_offsetof(timer_list, data) == TIMER_DATA);
static_assert(__builtin_offsetof(timer_list, function) == TIMER_FUNCTION);
static_assert(sizeof(timer_list) == 20);
static_assert(__builtin_offsetof(module_symbol, value) == KSYMTAB_VALUE);
static_assert(__builtin_offsetof(module_symbol, name) == KSYMTAB_NAME);
static_assert(sizeof(module_symbol) == KSYMTAB_ENTRY_BYTES);
static_assert(__builtin_offsetof(exception_table_entry, insn) == EX_TABLE_INSN);
static_assert(__builtin_offsetof(exception_table_entry, fixup) == EX_TABLE_FIXUP);
static_assert(sizeof(exception_table_entry) == EX_TABLE_ENTRY_BYTES);
}  // namespace board_words

#endif
