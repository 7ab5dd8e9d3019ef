// tarvex: the operator's console. Every command line is relayed to the kernel
// console through one proc file; this program only edits lines and shows the
// prompt that comes back.
//
// These are the only functions of the shell with external linkage; everything
// else in tarvex.cpp is internal to it.
#ifndef TARVEX_H
#define TARVEX_H

extern "C" {

// Reads one reply from the console channel `fd`: sets the prompt from it and,
// after a completion ('\t') or help ('?') request, puts the text to go on
// editing into `cmd` (256 bytes); otherwise empties `cmd`.
void show_kernel_info(int fd, char *cmd, char req);

// Reads one edited line from the terminal into `cmd` (256 bytes). `start` TAB
// or '?' continues the text already in `cmd`. Returns the number of bytes in
// `cmd`, the final newline included, or -1 when input ended or failed.
int cle_read_cmd(char *cmd, char start);

// Puts standard input in per-key mode, and back.
void cle_keytrap_on(void);
void cle_keytrap_off(void);

int main(int argc, char **argv);
}

#endif
