// Test module (MIPS objects only): a word copied through high and low address
// halves from below 32 KiB into the module to beyond it, so that the low half
// of one address is under 0x8000 and of the other 0x8000 or more, where the
// high half must carry one more.
#include "kernel.h"

extern "C" {
// The word, then 32 KiB that put .bss (which follows .data) beyond it.
struct hilo_data {
    unsigned int word;
    unsigned int gap[0x2000];
};
struct hilo_data hilo_source = {0x2468ace0u, {0}};
unsigned int hilo_copied;
// Where the two are, through whole-word relocations.
unsigned int *hilo_source_at = &hilo_source.word;
unsigned int *hilo_copied_at = &hilo_copied;
void hilo_copy(void);
}

void hilo_copy(void) { hilo_copied = hilo_source.word; }

int init_module(void) { return 0; }

void cleanup_module(void) {}
