// Test module (MIPS objects only): reads a signed byte and a signed half-word
// of caller memory with lb and lh, each marked in the exception table.
#include "kernel.h"

extern "C" {
unsigned int peek_at;  // the caller's address: the byte there, the half-word at +2
int peek_byte, peek_half, peek_error;
void peek_read(void);
}

void peek_read(void)
{
    int err, byte, half;
    __asm__ __volatile__("1:\tlb %1, 0(%3)\n"
                         "2:\tlh %2, 2(%3)\n\t"
                         "move %0, $0\n"
                         "3:\n\t"
                         ".section .fixup,\"ax\"\n"
                         "4:\tli %0, %4\n\t"
                         "move %1, $0\n\t"
                         "move %2, $0\n\t"
                         "j 3b\n\t"
                         ".previous\n\t"
                         ".section __ex_table,\"a\"\n\t"
                         ".word 1b, 4b\n\t"
                         ".word 2b, 4b\n\t"
                         ".previous"
                         : "=&r"(err), "=&r"(byte), "=&r"(half)
                         : "r"(peek_at), "i"(-EFAULT));
    peek_byte = byte;
    peek_half = half;
    peek_error = err;
}

int init_module(void) { return 0; }

void cleanup_module(void) {}
