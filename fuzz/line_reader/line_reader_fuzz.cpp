// The line reader and the display model under arbitrary keys: any byte,
// escape sequences cut anywhere, history moves, resizes to any width from 1
// column up (and queries that report 0 columns), interrupted reads, and end
// of input or a read error at any point. The program's source is compiled in;
// standard input, the window-size query and the terminal attributes are
// served by the harness.
//
// Signal dispositions are kept by the harness too (no signal is delivered).
//
// Input: a prompt length (and whether hang-ups are ignored), then (operation, byte) pairs:
//   op % 8 in 0..3   the byte is the next key
//   op % 8 == 4      resize to `byte` columns (0: the query reports none); the
//                    signal comes while the reader is parked at its read(), so
//                    the handler redraws and the read goes on
//   op % 8 == 5      resize to 256 + 8 * `byte` columns, likewise
//   op % 8 == 6      resize to `byte` columns, the signal coming just before
//                    the reader parked: the handler only records it, and the
//                    reader, which finds it before it reads, redraws
//   op % 8 == 7      `byte` odd: a read error; `byte` & 2: a read interrupted
//                    with no resize (the reader reads again); otherwise end
//                    of input (a read error and end of input end the line)
// After every key, and at every end of a line, the state is checked. What
// the program prints goes to a model of the terminal (an ECMA-48 terminal
// with the usual deferred wrap at the right margin and newline mapped to
// carriage return and newline, whose rows keep their text when it is
// resized): between keys, with no resize waiting to be handled, the rows
// from the prompt's row down must show the prompt and the line laid out at
// the width, and the cursor must stand on the character at `cursor`.
#include "fuzz_util.hpp"
#include "../../tests/support/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

static ssize_t fuzz_read(int fd, void *buf, size_t count);
static int fuzz_ioctl(int fd, unsigned long request, ...);
static int fuzz_sigaction(int signo, const struct sigaction *act, struct sigaction *old);
static int fuzz_atexit(void (*hook)(void));

#define read fuzz_read
#define ioctl fuzz_ioctl
#define sigaction(...) fuzz_sigaction(__VA_ARGS__)
#define atexit fuzz_atexit
#define main tarvex_main
#include "../../shell/tarvex.cpp"
#undef main
#undef atexit
#undef sigaction
#undef ioctl
#undef read

namespace {

fuzz::Bytes *input;
int reported_width;                   // what the next window-size query gives
struct termios terminal;              // the terminal's attributes now
struct termios as_found;              // before the program touched them
bool reading;                         // inside cle_read_cmd
struct sigaction dispositions[NSIG];  // the process's, as the harness keeps them
bool hangups_ignored;                 // at program start
int exit_hooks;                       // registered with atexit, in this process

// The terminal the program draws on.
harness::TerminalModel term;
char *out_text;
size_t out_size, out_seen;

// The screen against the layout of the prompt and the line.
void check_screen()
{
    fflush(stdout);
    for (; out_seen < out_size; out_seen++)
        term.put((unsigned char)out_text[out_seen]);
    if (!term.error.empty())
        fuzz::fail(__FILE__, __LINE__, term.error.c_str());
    // Resized since the program last redrew: until it does, the screen need
    // not show the line (a resize whose size query reports nothing is not
    // redrawn at all).
    if (term.resized || cmdedit_winch_pending || term.width != cmdedit_termw)
        return;
    FUZZ_CHECK(!term.in_sequence() && !term.wrap_pending);
    int origin = term.row - cmdedit_y;  // the prompt's row
    FUZZ_CHECK(origin >= 0);
    harness::Layout want = harness::laid_out(prompt, std::string(command_ps, len), cursor, cmdedit_termw);
    FUZZ_CHECK(want.row == cmdedit_y && want.col == cmdedit_x && term.col == cmdedit_x);
    for (int r = 0; origin + r < int(term.rows.size()); r++) {
        std::string expected = r < int(want.rows.size()) ? want.rows[r] : "";
        if (harness::trim_right(term.rows[origin + r]) != expected) {
            fprintf(stderr, "width %d, prompt's row %d, cursor %d of %d at row %d column %d; the screen:\n",
                    cmdedit_termw, origin, cursor, len, cmdedit_y, cmdedit_x);
            for (size_t i = 0; i < term.rows.size(); i++)
                fprintf(stderr, "%3zu |%s|\n", i, term.rows[i].c_str());
            fprintf(stderr, "row %d should be |%s|\n", origin + r, expected.c_str());
            fuzz::fail(__FILE__, __LINE__, "the screen does not show the line");
        }
    }
}

void (*at_start(int signo))(int) { return signo == SIGHUP && hangups_ignored ? SIG_IGN : SIG_DFL; }

bool same(const struct termios &a, const struct termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void check_history()
{
    FUZZ_CHECK(n_history >= 0 && n_history <= MAX_HISTORY);
    FUZZ_CHECK(cur_history >= 0 && cur_history <= n_history);
    for (int i = 0; i < n_history; i++) {
        FUZZ_CHECK(history[i] != nullptr);  // no stored slot without a line
        FUZZ_CHECK(strnlen(history[i], CMD_BUF_SIZE) <= MAX_LINE);
    }
    // The scratch slot may hold a parked line; the slots above it are empty.
    if (history[n_history] != nullptr)
        FUZZ_CHECK(strnlen(history[n_history], CMD_BUF_SIZE) <= MAX_LINE);
    for (int i = n_history + 1; i <= MAX_HISTORY; i++)
        FUZZ_CHECK(history[i] == nullptr);
}

// Between two keys.
void check_editing()
{
    FUZZ_CHECK(0 <= cursor && cursor <= len && len <= MAX_LINE);
    FUZZ_CHECK(command_ps[len] == '\0');
    FUZZ_CHECK(cmdedit_termw >= 1);
    FUZZ_CHECK(0 <= cmdedit_x && cmdedit_x < cmdedit_termw);
    // The bookkeeping is the place of the character at `cursor` with the
    // line laid out after the prompt at the current width.
    FUZZ_CHECK(cmdedit_x == (cmdedit_prmt_len + cursor) % cmdedit_termw);
    FUZZ_CHECK(cmdedit_y == (cmdedit_prmt_len + cursor) / cmdedit_termw);
    FUZZ_CHECK(exit_hooks == 1);
    FUZZ_CHECK((terminal.c_lflag & (ICANON | ECHO | ECHONL | ISIG)) == 0);
    // Resizes and the ending signals are caught; an ignored signal stays so.
    FUZZ_CHECK(dispositions[SIGWINCH].sa_handler == win_changed);
    FUZZ_CHECK(dispositions[SIGWINCH].sa_flags & SA_RESTART);  // a held write goes on
    FUZZ_CHECK(terminal.c_cc[VMIN] == 1 && terminal.c_cc[VTIME] == 0);
    for (int signo : {SIGHUP, SIGQUIT, SIGTERM})
        FUZZ_CHECK(dispositions[signo].sa_handler ==
                   (at_start(signo) == SIG_IGN ? SIG_IGN : cmdedit_exit_signal));
    check_history();
}

// Between lines: everything the reader changed is put back; the ending
// signals stay caught (their handler then leaves the terminal alone). After
// the exit hook, they are put back too.
void check_between_lines(bool after_exit_hook = false)
{
    FUZZ_CHECK(same(terminal, as_found));
    FUZZ_CHECK(exit_hooks == 1);  // once per process, however many lines
    FUZZ_CHECK(dispositions[SIGWINCH].sa_handler == at_start(SIGWINCH));
    for (int signo : {SIGHUP, SIGQUIT, SIGTERM})
        FUZZ_CHECK(dispositions[signo].sa_handler ==
                   (after_exit_hook || at_start(signo) == SIG_IGN ? at_start(signo) : cmdedit_exit_signal));
    check_history();
}

void set_width(int columns) { reported_width = columns; }

}  // namespace

// The resize signal, as the kernel delivers it: to the handler installed.
static void deliver_resize(int columns, int terminal_columns)
{
    set_width(columns);
    if (terminal_columns)
        term.resize(terminal_columns);
    dispositions[SIGWINCH].sa_handler(SIGWINCH);
}

static ssize_t fuzz_read(int fd, void *buf, size_t count)
{
    FUZZ_CHECK(fd == 0 && count == 1 && reading);
    // Parked, and no resize left to wait for a key.
    FUZZ_CHECK(cmdedit_parked && !cmdedit_winch_pending);
    check_editing();
    check_screen();
    for (;;) {
        if (input->left() < 2)
            return 0;
        uint8_t op = input->u8() % 8, byte = input->u8();
        switch (op) {
        case 4:
            deliver_resize(byte, byte);
            check_screen();
            continue;  // SA_RESTART: the read goes on
        case 5:
            deliver_resize(256 + 8 * byte, 256 + 8 * byte);
            check_screen();
            continue;
        case 6:
            // Delivered before the reader parked: the handler only records
            // it. The reader's test just before read() finds it; here the
            // read returns at once instead, which takes the reader back to
            // the same redraw.
            cmdedit_parked = 0;
            deliver_resize(byte, byte);
            FUZZ_CHECK(cmdedit_winch_pending);
            cmdedit_parked = 1;
            errno = EINTR;
            return -1;
        case 7:
            if (byte & 1) {
                errno = EIO;
                return -1;
            }
            if (byte & 2) {
                errno = EINTR;
                return -1;
            }
            return 0;
        default:
            *static_cast<unsigned char *>(buf) = byte;
            return 1;
        }
    }
}

// The window-size query, and the terminal's attributes read and applied.
static int fuzz_ioctl(int fd, unsigned long request, ...)
{
    FUZZ_CHECK(fd == 0 && (request == TIOCGWINSZ || request == TCGETS || request == TCSETS));
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (request == TCGETS) {
        *static_cast<struct termios *>(arg) = terminal;
    } else if (request == TCSETS) {
        terminal = *static_cast<const struct termios *>(arg);
    } else {
        struct winsize *w = static_cast<struct winsize *>(arg);
        w->ws_col = (unsigned short)reported_width;
        w->ws_row = 24;
    }
    return 0;
}

// The hook is not run at the process's end: the harness runs it where the
// program would end.
static int fuzz_atexit(void (*hook)(void))
{
    FUZZ_CHECK(hook == cmdedit_reset_term);
    exit_hooks++;
    return 0;
}

static int fuzz_sigaction(int signo, const struct sigaction *act, struct sigaction *old)
{
    FUZZ_CHECK(signo == SIGWINCH || signo == SIGHUP || signo == SIGQUIT || signo == SIGTERM);
    if (old)
        *old = dispositions[signo];
    if (act)
        dispositions[signo] = *act;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Bytes in(data, size);
    input = &in;

    // A cooked terminal, 80 columns wide, left by a program that ended in raw
    // mode with reads that wait for nothing.
    terminal = harness::found_terminal();
    as_found = terminal;
    reported_width = 80;

    // Program start, with a prompt of 1 to 63 columns (up to 62 characters
    // and the blank).
    for (char *&slot : history) {
        free(slot);
        slot = nullptr;
    }
    n_history = cur_history = 0;
    uint8_t first = in.u8();
    hangups_ignored = first & 0x80;
    for (int signo = 1; signo < NSIG; signo++) {
        memset(&dispositions[signo], 0, sizeof dispositions[signo]);
        dispositions[signo].sa_handler = at_start(signo);
    }
    int plen = (first & 0x7f) % 63;
    for (int i = 0; i < plen; i++)
        prompt[i] = char('a' + i % 26);
    prompt[plen] = ' ';
    prompt[plen + 1] = '\0';
    cmdedit_prmt_len = plen + 1;
    cmdedit_termw = 80;
    len = cursor = cmdedit_x = cmdedit_y = 0;

    // What the program prints goes to the terminal model.
    term = harness::TerminalModel();
    out_text = nullptr;
    out_size = out_seen = 0;
    FILE *saved_stdout = stdout;
    stdout = open_memstream(&out_text, &out_size);

    // Exactly the edit buffer's 256 bytes, so that a byte past it is caught.
    char *buf = static_cast<char *>(malloc(CMD_BUF_SIZE));
    memset(buf, 'Z', CMD_BUF_SIZE);
    char start = 0;
    while (in.left() >= 2) {
        reading = true;
        if (start == 0)
            term.resized = false;  // a fresh line starts on a fresh row
        int n = cle_read_cmd(buf, start);
        reading = false;
        if (n > 0) {
            FUZZ_CHECK(n <= MAX_LINE + 1);
            FUZZ_CHECK(buf[n - 1] == '\n' && buf[n] == '\0');
            FUZZ_CHECK(strlen(buf) == size_t(n));
            check_between_lines();
            // Every line ended by a key empties slot 15: with 15 lines stored
            // no line stays parked from one line to the next.
            FUZZ_CHECK(history[MAX_HISTORY] == nullptr);
            // The kernel console hands back the line typed before a TAB or
            // '?', to be edited further.
            char key = n >= 2 ? buf[n - 2] : 0;
            if (key == '\t' || key == '?') {
                buf[n - 2] = '\0';
                start = key;
            } else {
                start = 0;
            }
        } else {
            FUZZ_CHECK(n == -1);
            // Per-key mode and resize handling are left for the exit hook.
            FUZZ_CHECK((terminal.c_lflag & (ICANON | ECHO | ECHONL | ISIG)) == 0);
            FUZZ_CHECK(dispositions[SIGWINCH].sa_handler == win_changed);
            cmdedit_reset_term();  // what the exit hook does when the program ends
            check_between_lines(true);
            start = 0;
            // The program would end here; the next one starts on a clear screen.
            fflush(stdout);
            out_seen = out_size;
            int columns = term.width;
            term = harness::TerminalModel();
            term.resize(columns);
            term.resized = false;
        }
    }
    free(buf);
    // The program ends: the exit hook runs when its first line registered it.
    if (exit_hooks > 0) {
        cmdedit_reset_term();
        check_between_lines(true);
    }

    fclose(stdout);
    stdout = saved_stdout;
    free(out_text);
    return 0;
}
