// Kernel services used by the board's modules.
//
// The same module sources build for the board (MIPS-I, Linux 2.4.26, 100 ticks
// a second) and for the simulated kernel host. Everything that differs between
// the two lives here and in board.h: on the board, interrupt masking, the
// busy-wait and caller-memory access are inline code; on the host they are calls
// into the simulator. The modules themselves see one interface.
#ifndef BOARD_MODULES_KERNEL_H
#define BOARD_MODULES_KERNEL_H

#if defined(__mips__)
#define KERNEL_TARGET 1
#elif defined(BOARD_SIM)
#define KERNEL_TARGET 0
#else
#error "build the modules for the board (mips) or for the simulated host (BOARD_SIM)"
#endif

#include "board_interface.h"
#include "kernel_services.h"

// Error numbers returned negated by device operations.
#define EFAULT 14
#define EBUSY 16
#define ENOTTY 25

struct inode;
struct file;

// The kernel's file-operations table, in the kernel's order of entries. Only
// open, ioctl and release are ever filled in by these modules; the rest stay
// empty.
struct file_operations {
    struct module *owner = nullptr;
    void *llseek = nullptr;
    void *read = nullptr;
    void *write = nullptr;
    void *readdir = nullptr;
    void *poll = nullptr;
    int (*ioctl)(struct inode *, struct file *, unsigned int, unsigned long) = nullptr;
    void *mmap = nullptr;
    int (*open)(struct inode *, struct file *) = nullptr;
    void *flush = nullptr;
    int (*release)(struct inode *, struct file *) = nullptr;
    void *fsync = nullptr;
    void *fasync = nullptr;
    void *lock = nullptr;
    void *readv = nullptr;
    void *writev = nullptr;
    void *sendpage = nullptr;
    void *get_unmapped_area = nullptr;
};

struct list_head {
    struct list_head *next;
    struct list_head *prev;
};

// A kernel timer. The expiry is an absolute tick; ticks are 32-bit and wrap,
// so expiries are only ever compared by their signed difference.
struct timer_list {
    struct list_head list;
    unsigned int expires;
    unsigned long data;
    void (*function)(unsigned long);
};

// A symbol a module offers to the modules loaded after it.
struct module_symbol {
    const void *value;
    const char *name;
};

struct module_ref;
struct exception_table_entry;

// The kernel's record of a loaded module, which the loader fills; the modules
// touch only the use count and the flags.
struct module {
    unsigned long size_of_struct;
    struct module *next;
    const char *name;
    unsigned long size;
    volatile int usecount;
    unsigned long flags;
    unsigned int nsyms;
    unsigned int ndeps;
    struct module_symbol *syms;
    struct module_ref *deps;
    struct module_ref *refs;
    int (*init)(void);
    void (*cleanup)(void);
    const struct exception_table_entry *ex_table_start;
    const struct exception_table_entry *ex_table_end;
    // Optional parts, left empty.
    const void *persist_start;
    const void *persist_end;
    int (*can_unload)(void);
    int runsize;
    const char *kallsyms_start;
    const char *kallsyms_end;
    const char *archdata_start;
    const char *archdata_end;
    const char *kernel_data;
};

typedef void *devfs_handle_t;

extern "C" {

// Entry points every module defines.
int init_module(void);
void cleanup_module(void);

// The kernel's data words and services (kernel_services.h).
#define KERNEL_DECLARE_DATA(type, name) extern type name;
#define KERNEL_DECLARE(result, name, parameters, ...) result name parameters;
#define KERNEL_DECLARE_VARIADIC(result, name, parameters, attributes) result name parameters attributes;
KERNEL_DATA(KERNEL_DECLARE_DATA)
KERNEL_SERVICES(KERNEL_DECLARE, KERNEL_DECLARE_VARIADIC, KERNEL_DECLARE)
#undef KERNEL_DECLARE_DATA
#undef KERNEL_DECLARE
#undef KERNEL_DECLARE_VARIADIC

#if !KERNEL_TARGET
// What the simulated host provides in place of the board's inline code.
unsigned long sim_irq_save(void);
void sim_irq_restore(unsigned long flags);
void sim_busy_wait(unsigned int rounds);
unsigned int sim_addr_limit(void);
int sim_user_read32(unsigned int address, unsigned int *value);
int sim_user_write32(unsigned int address, unsigned int value);
#endif
}

// Puts a tag ("name=value") into the module's information section.
#define MODULE_TAG_NAME2(line) module_tag_##line
#define MODULE_TAG_NAME(line) MODULE_TAG_NAME2(line)
#define MODULE_TAG(text)                                                                                     \
    __attribute__((section(".modinfo"), used)) static const char MODULE_TAG_NAME(__LINE__)[] = text

// Offers a symbol to modules loaded later: a record in the module's symbol
// table section, which the loader reads.
#define EXPORT_SYMBOL(sym)                                                                                   \
    static const char ksymname_##sym[] = #sym;                                                               \
    __attribute__((section("__ksymtab"), used)) static struct module_symbol ksymtab_##sym = {                \
        (const void *)&sym, ksymname_##sym}

#if KERNEL_TARGET
// The records as the board lays them out (board_interface.h), which the
// simulated kernel's MIPS flavour reads by their offsets.
#define BOARD_SAME_LAYOUT(record, field)                                                                     \
    static_assert(__builtin_offsetof(struct record, field) == __builtin_offsetof(board_words::record, field))
static_assert(sizeof(void *) == 4, "the board's records are of 32-bit words");
BOARD_SAME_LAYOUT(module, size_of_struct);
BOARD_SAME_LAYOUT(module, next);
BOARD_SAME_LAYOUT(module, name);
BOARD_SAME_LAYOUT(module, size);
BOARD_SAME_LAYOUT(module, usecount);
BOARD_SAME_LAYOUT(module, flags);
BOARD_SAME_LAYOUT(module, nsyms);
BOARD_SAME_LAYOUT(module, syms);
BOARD_SAME_LAYOUT(module, init);
BOARD_SAME_LAYOUT(module, cleanup);
BOARD_SAME_LAYOUT(module, ex_table_start);
BOARD_SAME_LAYOUT(module, ex_table_end);
BOARD_SAME_LAYOUT(module, kernel_data);
static_assert(sizeof(struct module) == sizeof(board_words::module));
BOARD_SAME_LAYOUT(file_operations, ioctl);
BOARD_SAME_LAYOUT(file_operations, open);
BOARD_SAME_LAYOUT(file_operations, release);
static_assert(sizeof(struct file_operations) == sizeof(board_words::file_operations));
BOARD_SAME_LAYOUT(timer_list, expires);
BOARD_SAME_LAYOUT(timer_list, data);
BOARD_SAME_LAYOUT(timer_list, function);
static_assert(sizeof(struct timer_list) == sizeof(board_words::timer_list));
BOARD_SAME_LAYOUT(module_symbol, value);
BOARD_SAME_LAYOUT(module_symbol, name);
static_assert(sizeof(struct module_symbol) == sizeof(board_words::module_symbol));
#undef BOARD_SAME_LAYOUT
#endif

#if KERNEL_TARGET

// Interrupt masking on the board: bit 0 of the coprocessor-0 status register.
static inline unsigned long local_irq_save(void)
{
    unsigned long flags, tmp;
    __asm__ __volatile__(".set push\n\t.set noreorder\n\t"
                         "mfc0 %0, $12\n\t"
                         "nop\n\t"
                         "ori %1, %0, 1\n\t"
                         "xori %1, %1, 1\n\t"
                         "mtc0 %1, $12\n\t"
                         "nop\n\tnop\n\tnop\n\t"
                         ".set pop"
                         : "=&r"(flags), "=&r"(tmp)
                         :
                         : "memory");
    return flags;
}

static inline void local_irq_restore(unsigned long flags)
{
    unsigned long tmp;
    __asm__ __volatile__(".set push\n\t.set noreorder\n\t"
                         "mfc0 %0, $12\n\t"
                         "nop\n\t"
                         "ori %0, %0, 1\n\t"
                         "xori %0, %0, 1\n\t"
                         "or %0, %0, %1\n\t"
                         "mtc0 %0, $12\n\t"
                         "nop\n\tnop\n\tnop\n\t"
                         ".set pop"
                         : "=&r"(tmp)
                         : "r"(flags & 1)
                         : "memory");
}

static inline void busy_wait(unsigned int rounds)
{
    __asm__ __volatile__(".set push\n\t.set noreorder\n"
                         "1:\tbnez %0, 1b\n\t"
                         "subu %0, %0, 1\n\t"
                         ".set pop"
                         : "=r"(rounds)
                         : "0"(rounds));
}

// The calling task's address limit lives in its task record, which the board's
// kernel keeps in register $28, at the offset the build hands in (see
// board_interface.h).
static inline unsigned int current_addr_limit(void)
{
    unsigned int limit;
    __asm__ __volatile__("lw %0, %1($28)" : "=r"(limit) : "i"(TASK_ADDR_LIMIT));
    return limit;
}

// Loads and stores of caller memory carry an entry in the exception table: a
// fault on the marked instruction resumes at the fix-up, which yields -EFAULT.
static inline int user_read32(unsigned int address, unsigned int *value)
{
    int err;
    unsigned int v;
    __asm__ __volatile__("1:\tlw %1, 0(%2)\n\t"
                         "move %0, $0\n"
                         "2:\n\t"
                         ".section .fixup,\"ax\"\n"
                         "3:\tli %0, %3\n\t"
                         "move %1, $0\n\t"
                         "j 2b\n\t"
                         ".previous\n\t"
                         ".section __ex_table,\"a\"\n\t"
                         ".word 1b, 3b\n\t"
                         ".previous"
                         : "=r"(err), "=&r"(v)
                         : "r"(address), "i"(-EFAULT));
    *value = v;
    return err;
}

static inline int user_write32(unsigned int address, unsigned int value)
{
    int err;
    __asm__ __volatile__("1:\tsw %1, 0(%2)\n\t"
                         "move %0, $0\n"
                         "2:\n\t"
                         ".section .fixup,\"ax\"\n"
                         "3:\tli %0, %3\n\t"
                         "j 2b\n\t"
                         ".previous\n\t"
                         ".section __ex_table,\"a\"\n\t"
                         ".word 1b, 3b\n\t"
                         ".previous"
                         : "=r"(err)
                         : "r"(value), "r"(address), "i"(-EFAULT)
                         : "memory");
    return err;
}

#else

static inline unsigned long local_irq_save(void) { return sim_irq_save(); }
static inline void local_irq_restore(unsigned long flags) { sim_irq_restore(flags); }
static inline void busy_wait(unsigned int rounds) { sim_busy_wait(rounds); }
static inline unsigned int current_addr_limit(void) { return sim_addr_limit(); }
static inline int user_read32(unsigned int address, unsigned int *value)
{
    return sim_user_read32(address, value);
}
static inline int user_write32(unsigned int address, unsigned int value)
{
    return sim_user_write32(address, value);
}

#endif

// Waits 10 microseconds: loops_per_jiffy rounds take one tick (10 ms), and
// 0x41893a is 2^32 * 100 / 1000000 rounded, so the upper half of the product
// is the number of rounds for 10 us.
static inline void udelay10(void)
{
    busy_wait((unsigned int)(((unsigned long long)loops_per_jiffy * 0x41893aull) >> 32));
}

// A range of caller memory is acceptable when neither its start nor its end
// reaches into the part of the address space the task's limit excludes.
static inline int access_ok(unsigned int address, unsigned int size)
{
    return (int)((address | (address + size)) & current_addr_limit()) >= 0;
}

// Checked access to a 32-bit word of caller memory: 0, or -EFAULT when the
// range check refuses the address or the access faults.
static inline int get_user32(unsigned int *value, unsigned int address)
{
    if (!access_ok(address, 4))
        return -EFAULT;
    return user_read32(address, value);
}

static inline int put_user32(unsigned int value, unsigned int address)
{
    if (!access_ok(address, 4))
        return -EFAULT;
    return user_write32(address, value);
}

// The use count keeps a module loaded while its device is open. The change is
// made with interrupts masked, since the count is not changed atomically.
static inline void mod_inc_use_count(void)
{
    unsigned long flags = local_irq_save();
    __this_module.usecount = __this_module.usecount + 1;
    local_irq_restore(flags);
    __this_module.flags |= MOD_VISITED | MOD_USED_ONCE;
}

static inline void mod_dec_use_count(void)
{
    unsigned long flags = local_irq_save();
    __this_module.usecount = __this_module.usecount - 1;
    local_irq_restore(flags);
    __this_module.flags |= MOD_VISITED;
}

#endif
