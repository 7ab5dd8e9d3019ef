// Test module (MIPS objects only): reads a signed byte, a signed half-word and
// the whole word of caller memory with lb, lh and lw, each marked in the
// exception table.
#include "kernel.h"

extern "C" {
unsigned int peek_at;  // the caller's address: the byte there, the half-word at +2
int peek_byte, peek_half, peek_error;
unsigned int peek_word;
void peek_read(void);
}

void peek_read(void)
{
    int err, byte, half;
    unsigned int word;
    __asm__ __volatile__("1:\tlb %1, 0(%4)\n"
                         "2:\tlh %2, 2(%4)\n"
                         "3:\tlw %3, 0(%4)\n\t"
                         "move %0, $0\n"
                         "4:\n\t"
                         ".section .fixup,\"ax\"\n"
                         "5:\tli %0, %5\n\t"
                         "move %1, $0\n\t"
                         "move %2, $0\n\t"
                         "move %3, $0\n\t"
                         "j 4b\n\t"
                         ".previous\n\t"
                         ".section __ex_table,\"a\"\n\t"
                         ".word 1b, 5b\n\t"
                         ".word 2b, 5b\n\t"
                         ".word 3b, 5b\n\t"
                         ".previous"
                         : "=&r"(err), "=&r"(byte), "=&r"(half), "=&r"(word)
                         : "r"(peek_at), "i"(-EFAULT));
    peek_byte = byte;
    peek_half = half;
    peek_word = word;
    peek_error = err;
}

int init_module(void) { return 0; }

void cleanup_module(void) {}
