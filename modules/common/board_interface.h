// The board's interface as the modules, the simulated kernel and board, and
// the fuzzers all see it: request numbers, device numbers, addresses, the
// place of the address limit in the task record, and the layouts of the
// kernel's records on the board (32-bit words), each written here once.
// Plain constants, so that the freestanding modules can include it too.
#ifndef BOARD_MODULES_BOARD_INTERFACE_H
#define BOARD_MODULES_BOARD_INTERFACE_H

// The one request brdio acts on: direction write, size 4, type 'H', number 1.
constexpr unsigned int BRDIO_IOC_PRIVATE = 0x80044801u;
// /dev/watchdog, which the system provides and tickguard serves.
constexpr unsigned int WATCHDOG_MAJOR = 113;

// GPIO registers, reached through the processor's uncached, unmapped window;
// bit n of each belongs to line n.
constexpr unsigned int GPIO_CTL = 0xbd012000u;    // written with 0 just before the jump to the boot entry
constexpr unsigned int GPIO_CLAIM = 0xbd01200cu;  // a line's bit is cleared to take the line into use
constexpr unsigned int GPIO_DIR = 0xbd012010u;    // set: output; clear: input
constexpr unsigned int GPIO_DATA = 0xbd012014u;   // input level, or the level an output drives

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
// What the limit holds: all ones for a user task's call (a range check then
// refuses the upper half), 0 when the kernel lifts the check for itself.
// A module's load runs inside the loading process's system call, so it sees
// the user limit.
constexpr unsigned int USER_DS = 0xffffffffu;
constexpr unsigned int KERNEL_DS = 0;

// The kernel's records on the board, as byte offsets of 32-bit fields.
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

#endif
