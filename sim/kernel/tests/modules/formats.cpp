// Test module: prints a table of formats, each line the format as text, then
// what printk makes of it with the values given.
#include "kernel.h"

// The formats are the kernel's, not the C library's: some of what the
// compiler warns about is what the table is there to show.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-overflow"

extern "C" void formats_print(void);

#define ROW(fmt, ...)                                                                                        \
    do {                                                                                                     \
        printk("%s => ", fmt);                                                                               \
        printk(fmt "\n", __VA_ARGS__);                                                                       \
    } while (0)

// Conversions the compiler would question, kept out of its sight.
static const char unknown_conversions[] = "[%%][%k][%5]";
static const char unknown_takes_nothing[] = "%y %d";
static const char null_string[] = "[%s][%-8s]";

void formats_print(void)
{
    ROW("%d %i %u", -42, 17, 4294967295u);
    ROW("[%5d][%-5d][%05d][%+d][% d]", 42, 42, 42, 42, 42);
    ROW("[%+05d][%-+5d][% 4d]", -3, 3, -3);
    ROW("[%x][%X][%#x][%#X][%o][%#o]", 255u, 255u, 255u, 255u, 8u, 8u);
    ROW("[%#x][%#o][%#5x]", 0u, 0u, 1u);
    ROW("[%.3d][%05.3d][%-6.3d][%.0d]", 7, 7, 7, 0);
    ROW("[%hd][%hu][%ld][%lx][%lu]", 70000, 65537u, -5L, 0xdeadbeefUL, 4000000000UL);
    ROW("[%+u][% x]", 5u, 5u);
    ROW("[%c][%3c][%-3c]", 'a', 'b', 'c');
    ROW("[%s][%.2s][%5s][%-5s]", "abc", "abc", "abc", "abc");
    ROW("[%*d][%-*d][%.*d][%*d]", 4, 7, 4, 7, 3, 7, -4, 7);
    ROW("[%p][%10p][%-10p]", (void *)0x1234, (void *)0xc0ffee, (void *)0xbeef);
    ROW("[%.*s][%.*s]", -1, "abc", 2, "abc");
    ROW("[%#5o][%#-5o][%#5x]", 8u, 8u, 8u);
    printk("%s => ", null_string);
    printk(null_string, (const char *)0, (const char *)0);
    printk("\n");
    printk("%s => ", unknown_conversions);
    printk(unknown_conversions, 1);
    printk("\n");
    printk("%s => ", unknown_takes_nothing);
    printk(unknown_takes_nothing, 5);
    printk("\n");
}

int init_module(void) { return 0; }

void cleanup_module(void) {}
