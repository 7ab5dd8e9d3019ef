// tarvex: the operator's console.
//
// With words on its command line it relays them to the kernel console as one
// command and ends. Without words it reads edited lines from the terminal and
// relays each one, showing the prompt that the kernel console sends back; TAB
// asks the kernel console to complete the line and '?' asks it for help, and
// the text that comes back is handed to the operator to go on editing.
//
// The whole program is this one translation unit: everything but the functions
// declared in tarvex.h is static. It uses the C library alone.
//
// What the line editor reads, one byte per read(), in per-key mode:
//
//   CR, LF             Enter: the rest of the line is shown, a newline, the line ends
//   TAB                completion: the line ends; the TAB is put after its last character
//   '?'                help: a newline, then as TAB
//   BS, DEL            delete the character before the cursor
//   ESC [ A, ESC O A   history: one line older (bell at the oldest)
//   ESC [ B, ESC O B   history: one line newer (bell at the newest)
//   ESC [ C, ESC O C   right
//   ESC [ D, ESC O D   left
//   ESC [ H, ESC O H   home
//   ESC [ F, ESC O F   end
//   ESC [ 1 ... ~      home           (every byte after the '1' is
//   ESC [ 3 ... ~      delete          discarded up to the '~',
//   ESC [ 4 ... ~      end             Enter included)
//   ESC [ 2, 5-9 ... ~ bell
//   ESC [ other        bell ('[' and 'O' may be left out: ESC A is up)
//   0-31 but the above, 155
//                      ignored, Ctrl-C and Ctrl-D included
//   any other byte     inserted at the cursor (a full line of 254 drops it)
//
// What it writes, to the buffered standard output, flushed before each read:
//
//   the prompt         at the start of a line and of a redraw
//   a character        the line's own text; a blank over the place a deleted
//                      character leaves at the line's end
//   BS                 one column left (1 to 3 columns, within a row)
//   ESC [ n D          n columns left (4 or more, within a row)
//   CR                 column 0: before a move up across rows, and a redraw
//   ESC [ n A          n rows up: back across the line's wraps, or to the
//                      prompt's row for a redraw
//   ESC [ n C          n columns right, after a move up
//   ESC [ J            erase to the end of the screen, after a redraw
//   BEL                a key refused
//   the wrap           after a character put in the last column: LF alone,
//                      and the next character is then printed in column 0;
//                      when moving right onto a character there: that
//                      character and BS. Never a BS in column 0: a terminal
//                      that re-wrapped its rows after a resize takes it up
//                      onto the row above.
//   LF                 at the end of a line, before the help that '?' asks for,
//                      and after a prompt that ends exactly at a row's end
//
// Sections, in order: the console channel exchange, the line display model,
// terminal modes and width tracking, the command history, the line reader,
// the interactive command loop and the program's entry.

#include "tarvex.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#ifndef TARVEX_KCMD_PATH
#define TARVEX_KCMD_PATH "/proc/kcmd"
#endif

enum {
    CMD_BUF_SIZE = 256,  // the edit buffer of main
    MAX_LINE = 254,      // characters of an edited line: then TAB or '?', '\n', NUL
    MAX_ONESHOT = 255,   // characters of a joined one-shot command: then NUL
    REPLY_SIZE = 256,    // bytes read for one reply
    PROMPT_SIZE = 64,
    MAX_PROMPT = PROMPT_SIZE - 2,  // prompt field characters: then the blank and NUL
    MAX_HISTORY = 15,
};

static const char msg_write_error[] = "tarvex: write() error!";

// ---------------------------------------------------------------------------
// Console channel exchange

// The prompt field of the last reply, one blank and a NUL.
static char prompt[PROMPT_SIZE];

void show_kernel_info(int fd, char *cmd, char req)
{
    char reply[REPLY_SIZE + 1];
    ssize_t got = read(fd, reply, REPLY_SIZE);
    if (got < 0)
        got = 0;  // a failed read is taken as an empty reply
    reply[got] = '\0';

    // The prompt field runs to the first TAB or NUL. A longer field than the
    // prompt can hold is cut to 62 characters; the completion text still
    // starts after the field's real end.
    int field = 0;
    while (reply[field] != '\0' && reply[field] != '\t')
        field++;
    int kept = field < MAX_PROMPT ? field : MAX_PROMPT;
    memcpy(prompt, reply, kept);
    prompt[kept] = ' ';
    prompt[kept + 1] = '\0';

    lseek(fd, 0, SEEK_SET);  // the next exchange starts at the beginning again

    cmd[0] = '\0';
    if (got > 0 && (req == '\t' || req == '?') && field < got) {
        // The completion text ends at the next NUL (reply[got] is one). The
        // line reader needs room for a newline and a NUL after it, so at
        // most 254 characters are handed on.
        const char *text = reply + field + 1;
        int n = 0;
        while (n < MAX_LINE && text[n] != '\0') {
            cmd[n] = text[n];
            n++;
        }
        cmd[n] = '\0';
    }
}

// ---------------------------------------------------------------------------
// Line display model
//
// Pure bookkeeping of where the terminal cursor stands while the line is
// edited: (cmdedit_x, cmdedit_y) is the place of the character at `cursor`,
// with the prompt starting at row 0, column 0. Output goes to the buffered
// stdout; none of these operations flushes it.

static char *command_ps;  // the edit buffer: `len` bytes and a NUL
static int len;
static int cursor;
static int cmdedit_x;
static int cmdedit_y;
static int cmdedit_termw = 80;
static int cmdedit_prmt_len;

// Prints the character under the cursor (a blank at the end of the line) and
// steps on. When that fills the row, `next_char` is shown at the start of the
// next row and the cursor brought back onto it; without one, a newline alone
// takes the cursor there.
static void cmdedit_set_out_char(int next_char)
{
    int c = (unsigned char)command_ps[cursor];
    if (c == 0)
        c = ' ';
    putchar(c);
    if (++cmdedit_x >= cmdedit_termw) {
        cmdedit_x = 0;
        cmdedit_y++;
        if (next_char) {
            putchar(next_char);
            putchar('\b');
        } else {
            putchar('\n');
        }
    }
    cursor++;
}

static void input_end(void)
{
    while (cursor < len)
        cmdedit_set_out_char(0);
}

static void goto_new_line(void)
{
    input_end();
    putchar('\n');
}

static void input_backward(int count)
{
    if (count > cursor)
        count = cursor;
    cursor -= count;

    if (count <= cmdedit_x) {
        cmdedit_x -= count;
        if (count < 4) {
            while (count-- > 0)
                putchar('\b');
        } else {
            printf("\033[%dD", count);
        }
        return;
    }

    // The target lies in an earlier row: go to column 0, up, then forward.
    if (cmdedit_x > 0) {
        putchar('\r');
        count -= cmdedit_x;
    }
    int rows = count / cmdedit_termw;
    if (count % cmdedit_termw)
        rows++;
    printf("\033[%dA", rows);
    cmdedit_y -= rows;
    cmdedit_x = rows * cmdedit_termw - count;
    if (cmdedit_x > 0)
        printf("\033[%dC", cmdedit_x);
}

static void input_forward(void)
{
    if (cursor < len)
        cmdedit_set_out_char((unsigned char)command_ps[cursor + 1]);
}

// The line starts where the prompt ends. A prompt as wide as the terminal or
// wider wraps like the line does, so the start is counted in rows and columns
// from the prompt's first row; when the prompt ends exactly at a row's end, a
// newline takes the cursor to the start of the next row, as at a wrap of the
// line, so that the terminal stands where the bookkeeping says.
static void cle_show_prompt(void)
{
    fputs(prompt, stdout);
    cursor = 0;
    cmdedit_y = cmdedit_prmt_len / cmdedit_termw;
    cmdedit_x = cmdedit_prmt_len % cmdedit_termw;
    if (cmdedit_y > 0 && cmdedit_x == 0)
        putchar('\n');
}

static void redraw(int rows_up, int chars_back)
{
    if (rows_up > 0)
        printf("\033[%dA", rows_up);
    putchar('\r');
    cle_show_prompt();
    input_end();
    fputs("\033[J", stdout);
    input_backward(chars_back);
}

static void input_delete(void)
{
    int at = cursor;
    if (at == len)
        return;
    memmove(command_ps + at, command_ps + at + 1, len - at);  // with the NUL
    len--;
    input_end();
    cmdedit_set_out_char(0);  // a blank over the old last character
    input_backward(cursor - at);
}

static void input_backspace(void)
{
    if (cursor > 0) {
        input_backward(1);
        input_delete();
    }
}

// ---------------------------------------------------------------------------
// Terminal modes and width tracking

// The terminal and signal state, all of it.

enum {
    RESET_HOOK_SET = 1,    // cmdedit_reset_term registered with atexit
    WINCH_SET = 2,         // resize handling installed
    KEYTRAP_SET = 4,       // per-key mode on; initial_settings to restore
    EXIT_SIGNALS_SET = 8,  // the ending signals are caught (see below)
    SETTINGS_READ = 16,    // initial_settings holds the terminal as found
};

// Read by the ending signals' handler, hence volatile and whole-word.
static volatile sig_atomic_t handlers_sets;
static struct termios initial_settings;
static struct termios new_settings;

// The terminal's attributes are read and applied with the driver's own
// requests, one system call each, on standard input: the C library's
// tcsetattr() makes three (it reads the attributes before and after), and a
// line applies them twice. The record the driver reads and writes is the
// start of the C library's termios record.
static void cmdedit_get_attributes(struct termios *t) { ioctl(0, TCGETS, t); }
static void cmdedit_set_attributes(const struct termios *t) { ioctl(0, TCSETS, t); }

// Resize handling. The handler restarts what it interrupts (SA_RESTART): a
// flush held by flow control or a slow terminal goes on writing, where an
// interrupted one would make the C library drop what it had not written. It
// redraws by itself only while the line reader is parked at its read(), when
// no display step and no stdio call is under way; anywhere else it records
// the resize, and the reader redraws before it parks again. So a resize is
// redrawn at once, never waits for a key, and costs no system call per key (a
// pipe from the handler and select() on it would cost one on every key), with
// nothing that Linux 2.4 lacks.
static struct sigaction previous_SIGWINCH_handler;
static volatile sig_atomic_t cmdedit_parked;         // the reader waits in read()
static volatile sig_atomic_t cmdedit_winch_pending;  // a resize to redraw before it does

// Signals that end the program: the terminal must not be left in per-key
// mode. They are caught from the first line on, and their handler puts back
// what the line reader changed (nothing between lines) and then lets the
// signal end the program as it would have, so that whoever started the
// program sees the true cause. One that is ignored when the first line starts
// (the program was started immune to hang-ups, say) stays ignored.
static const int cmdedit_exit_signals[] = {SIGHUP, SIGQUIT, SIGTERM};
enum { N_EXIT_SIGNALS = sizeof cmdedit_exit_signals / sizeof cmdedit_exit_signals[0] };
static struct sigaction previous_exit_handlers[N_EXIT_SIGNALS];
static unsigned cmdedit_exit_caught;  // bit i: cmdedit_exit_signals[i] is caught

static void win_changed(int nsig);

// Only calls that are safe in a signal handler: no stdio, so output not yet
// flushed is lost.
static void cmdedit_exit_signal(int signo)
{
    if (handlers_sets & KEYTRAP_SET)
        cmdedit_set_attributes(&initial_settings);
    if (handlers_sets & WINCH_SET)
        win_changed(0);

    struct sigaction dfl;
    dfl.sa_handler = SIG_DFL;
    dfl.sa_flags = 0;
    sigemptyset(&dfl.sa_mask);
    sigaction(signo, &dfl, NULL);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signo);
    sigprocmask(SIG_UNBLOCK, &self, NULL);
    raise(signo);
    _exit(128 + signo);  // not reached: the default action ends the program
}

static void cmdedit_catch_exit_signals(void)
{
    struct sigaction sa;
    sa.sa_handler = cmdedit_exit_signal;
    sa.sa_flags = 0;
    // None of the others, nor a resize, runs while the handler does.
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < N_EXIT_SIGNALS; i++)
        sigaddset(&sa.sa_mask, cmdedit_exit_signals[i]);
    sigaddset(&sa.sa_mask, SIGWINCH);

    for (int i = 0; i < N_EXIT_SIGNALS; i++) {
        struct sigaction now;
        if (sigaction(cmdedit_exit_signals[i], NULL, &now) == 0 && now.sa_handler == SIG_IGN)
            continue;
        if (sigaction(cmdedit_exit_signals[i], &sa, &previous_exit_handlers[i]) == 0)
            cmdedit_exit_caught |= 1u << i;
    }
}

static void cmdedit_release_exit_signals(void)
{
    for (int i = 0; i < N_EXIT_SIGNALS; i++)
        if (cmdedit_exit_caught & (1u << i))
            sigaction(cmdedit_exit_signals[i], &previous_exit_handlers[i], NULL);
    cmdedit_exit_caught = 0;
}

void cle_keytrap_on(void)
{
    // The terminal as found is read at the first line: every line's end gives
    // it back as read, and nothing else changes it while the program talks to
    // the kernel console, so a later line would read the same again.
    if (!(handlers_sets & SETTINGS_READ)) {
        cmdedit_get_attributes(&initial_settings);
        new_settings = initial_settings;
        new_settings.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG);
        // Each read waits for a key, whatever a program before left in these.
        new_settings.c_cc[VMIN] = 1;
        new_settings.c_cc[VTIME] = 0;
        handlers_sets = handlers_sets | SETTINGS_READ;
    }
    // The ending signals are caught before the terminal changes, and the flag
    // is set before too: a signal in between restores attributes just read.
    if (!(handlers_sets & EXIT_SIGNALS_SET)) {
        cmdedit_catch_exit_signals();
        handlers_sets = handlers_sets | EXIT_SIGNALS_SET;
    }
    handlers_sets = handlers_sets | KEYTRAP_SET;
    cmdedit_set_attributes(&new_settings);
}

static void cmdedit_setwidth(int columns, int with_redraw)
{
    cmdedit_termw = columns;
    if (with_redraw) {
        // Up to the prompt's row: the cursor's row at the new width, or the
        // row it was drawn on, whichever is lower on the screen.
        int rows = (cursor + cmdedit_prmt_len) / columns;
        if (cmdedit_y > rows)
            rows = cmdedit_y;
        redraw(rows, len - cursor);
        fflush(stdout);
    }
}

// Reads the window's width and adopts it, redrawing the line if asked. A
// query that fails or reports no columns changes nothing.
static void cmdedit_query_width(int with_redraw)
{
    struct winsize win;
    memset(&win, 0, sizeof win);
    ioctl(0, TIOCGWINSZ, &win);
    if (win.ws_col > 0)
        cmdedit_setwidth(win.ws_col, with_redraw);
}

// The SIGWINCH handler (SIGWINCH): redraws at the new width while the reader
// is parked, records the resize otherwise. Also the entry that installs resize
// handling (-SIGWINCH), adopting the width without a redraw, and that removes
// it (anything else).
static void win_changed(int nsig)
{
    if (nsig == SIGWINCH) {
        if (cmdedit_parked) {
            int saved_errno = errno;
            cmdedit_winch_pending = 0;
            cmdedit_query_width(1);
            errno = saved_errno;
        } else {
            cmdedit_winch_pending = 1;
        }
        // sigaction dispositions stay after delivery: nothing to install again.
        return;
    }
    if (nsig == -SIGWINCH) {
        // Installed before the width is read: a resize in between is then
        // recorded and redrawn at the first read, not lost to the old
        // disposition.
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = win_changed;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        cmdedit_winch_pending = 0;
        sigaction(SIGWINCH, &sa, &previous_SIGWINCH_handler);
        cmdedit_query_width(0);
    } else {
        sigaction(SIGWINCH, &previous_SIGWINCH_handler, NULL);
    }
}

// Puts back what a line changed: the terminal's attributes, then the resize
// handling. Each flag is cleared only once what it stands for is undone, so
// that an ending signal in between still finds what it has to put back.
static void cmdedit_restore_line(void)
{
    if (handlers_sets & KEYTRAP_SET) {
        cmdedit_set_attributes(&initial_settings);
        handlers_sets = handlers_sets & ~KEYTRAP_SET;
    }
    if (handlers_sets & WINCH_SET) {
        win_changed(0);
        handlers_sets = handlers_sets & ~WINCH_SET;
    }
}

// The exit hook: whatever a line left changed (a line given up at the end of
// input), and the ending signals; the next line would read the terminal
// afresh.
static void cmdedit_reset_term(void)
{
    cmdedit_restore_line();
    if (handlers_sets & EXIT_SIGNALS_SET) {
        cmdedit_release_exit_signals();
        handlers_sets = handlers_sets & ~EXIT_SIGNALS_SET;
    }
    handlers_sets = handlers_sets & ~SETTINGS_READ;
    fflush(stdout);
}

void cle_keytrap_off(void)
{
    cmdedit_restore_line();
    fflush(stdout);
}

static void cle_init(void)
{
    if (!(handlers_sets & WINCH_SET)) {
        win_changed(-SIGWINCH);
        handlers_sets = handlers_sets | WINCH_SET;
    }
    if (!(handlers_sets & RESET_HOOK_SET)) {
        handlers_sets = handlers_sets | RESET_HOOK_SET;
        atexit(cmdedit_reset_term);
    }
}

// ---------------------------------------------------------------------------
// Command history
//
// Slots 0 .. n_history-1 hold the stored lines, oldest first; slot n_history
// is the scratch slot that parks the line being edited while browsing.

static char *history[MAX_HISTORY + 1];
static int n_history;
static int cur_history;

// Saves the edit buffer into the slot at cur_history: a non-empty line always,
// an empty one only into an empty slot. The copy is made before the old one
// is released, so when no memory can be had the slot keeps what it held.
static void save_history_line(void)
{
    char **slot = &history[cur_history];
    if (len > 0 || *slot == NULL) {
        char *copy = strdup(command_ps);
        if (copy != NULL) {
            free(*slot);
            *slot = copy;
        }
    }
}

static void get_previous_history(void)
{
    save_history_line();
    cur_history--;
}

static int get_next_history(void)
{
    if (cur_history < n_history) {
        save_history_line();
        return ++cur_history;
    }
    putchar('\a');
    return 0;
}

// Stores a line that was ended by `key` (len counts the TAB or '?' it ends
// with). A line for which no copy can be had is not stored.
static void remember_in_history(int key)
{
    free(history[MAX_HISTORY]);
    history[MAX_HISTORY] = NULL;
    if (len == 0 || key == '\t')
        return;

    char *copy = strdup(command_ps);
    if (copy == NULL)
        return;

    int slot = n_history;
    if (slot < MAX_HISTORY) {
        free(history[slot]);  // the parked line, if any
    } else {
        free(history[0]);
        for (int i = 0; i < MAX_HISTORY - 1; i++)
            history[i] = history[i + 1];
        slot = MAX_HISTORY - 1;
    }
    history[slot] = copy;
    n_history = cur_history = slot + 1;
    if (key == '?')
        copy[len - 1] = '\0';  // the '?' asked for help; it is not part of the line
}

// ---------------------------------------------------------------------------
// Line reader

// One read of standard input, repeated when a signal interrupts it. It parks
// the reader for the resize handler: a resize recorded before is redrawn
// first, one that comes once it is parked is redrawn by the handler, so none
// waits for a key. The second test catches one that came between the first
// and the parking.
static ssize_t cle_read(int fd, void *buf, size_t count)
{
    for (;;) {
        while (cmdedit_winch_pending) {
            cmdedit_winch_pending = 0;
            cmdedit_query_width(1);
        }
        cmdedit_parked = 1;
        if (cmdedit_winch_pending) {
            cmdedit_parked = 0;
            continue;
        }
        ssize_t n = read(fd, buf, count);
        cmdedit_parked = 0;
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Puts the line of the slot at cur_history into the edit buffer and shows it.
// The scratch slot may be empty (it is emptied at the end of every line once
// 15 lines are stored): that recalls an empty line.
static void recall_history_line(void)
{
    const char *line = history[cur_history];
    strcpy(command_ps, line != NULL ? line : "");
    len = (int)strlen(command_ps);
    redraw(cmdedit_y, 0);
}

static void insert_char(unsigned char c)
{
    if (len >= MAX_LINE)
        return;  // a full line drops further characters silently
    if (cursor == len) {
        command_ps[cursor] = (char)c;
        command_ps[cursor + 1] = '\0';
        len++;
        cmdedit_set_out_char(0);
    } else {
        int at = cursor;
        memmove(command_ps + at + 1, command_ps + at, len - at + 1);
        command_ps[at] = (char)c;
        len++;
        input_end();
        input_backward(len - (at + 1));
    }
}

// Reads and discards bytes up to and including a '~'. Returns 0 when input
// ended.
static int skip_to_tilde(void)
{
    unsigned char c;
    do {
        if (cle_read(0, &c, 1) <= 0)
            return 0;
    } while (c != '~');
    return 1;
}

// Handles the bytes after an ESC. Returns 0 when input ended.
static int escape_sequence(void)
{
    unsigned char c;
    if (cle_read(0, &c, 1) <= 0)
        return 0;
    if (c == '[' || c == 'O') {
        if (cle_read(0, &c, 1) <= 0)
            return 0;
    }

    switch (c) {
    case '1':
    case 'H':
        input_backward(cursor);
        break;
    case '3':
        input_delete();
        break;
    case '4':
    case 'F':
        input_end();
        break;
    case 'A':
        if (cur_history > 0) {
            get_previous_history();
            recall_history_line();
        } else {
            putchar('\a');
        }
        break;
    case 'B':
        if (get_next_history())
            recall_history_line();
        break;
    case 'C':
        input_forward();
        break;
    case 'D':
        input_backward(1);
        break;
    default:
        putchar('\a');
        break;
    }

    if (c >= '1' && c <= '9')
        return skip_to_tilde();
    return 1;
}

int cle_read_cmd(char *cmd, char start)
{
    command_ps = cmd;
    cmdedit_y = 0;
    len = 0;
    cursor = 0;

    cle_keytrap_on();
    cle_init();
    cle_show_prompt();

    if (start == '\t' || start == '?') {
        // The text to go on with: at most 254 characters fit before the
        // newline and the NUL, so a longer one is cut.
        len = (int)strnlen(cmd, MAX_LINE);
        cmd[len] = '\0';
        redraw(cmdedit_y, 0);
    } else {
        cmd[0] = '\0';
    }

    unsigned char key = 0;
    for (int done = 0; !done;) {
        fflush(stdout);
        if (cle_read(0, &key, 1) <= 0)
            return -1;

        switch (key) {
        case '\n':
        case '\r':
            goto_new_line();
            done = 1;
            break;
        case '\b':
        case 127:
            input_backspace();
            break;
        case '\t':
        case '?':
            // A full line has no room for the key: ending it anyway would hand
            // the caller the line's own last character as the ending key.
            if (len >= MAX_LINE) {
                putchar('\a');
                break;
            }
            if (key == '?')
                putchar('\n');
            cmd[len++] = (char)key;
            cmd[len] = '\0';
            done = 1;
            break;
        case 27:
            if (!escape_sequence())
                return -1;
            break;
        default:
            if (key >= ' ' && key != 155)
                insert_char(key);
            break;
        }
    }

    cle_keytrap_off();
    remember_in_history(key);
    cmd[len++] = '\n';
    cmd[len] = '\0';
    return len;
}

// ---------------------------------------------------------------------------
// Interactive command loop and the program's entry

// Fully buffered and big enough for a full redraw of the longest line, so a
// key costs at most one write: the line reader flushes before each read.
static char stdout_buffer[4096];

static int run_interactive(int fd, char *cmd)
{
    static const char opening[2] = {'\n', '\0'};

    setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

    if (write(fd, opening, sizeof opening) <= 0) {
        puts(msg_write_error);
        return -1;
    }
    show_kernel_info(fd, cmd, 0);
    cmdedit_prmt_len = (int)strlen(prompt);

    char start = 0;
    for (;;) {
        int n = cle_read_cmd(cmd, start);
        if (n <= 0)
            break;
        if (strcmp(cmd, "exit\n") == 0)
            break;
        if (cmd[0] == '\n') {
            start = 0;
            continue;
        }
        if (write(fd, cmd, n) <= 0) {
            puts(msg_write_error);
            break;
        }
        char req = cmd[n - 2];
        show_kernel_info(fd, cmd, req);
        if (cmd[0] != '\0')
            start = req;
        else if (req == '\t')
            start = '\t';
        else
            start = 0;
    }
    close(fd);
    return 0;
}

static int run_one_shot(int fd, char *cmd, int argc, char **argv)
{
    // A command that begins with a newline or carriage return is not relayed,
    // however long it is.
    if (argv[1][0] == '\n' || argv[1][0] == '\r')
        return 0;

    // The words, each followed by one blank. A command that does not fit the
    // edit buffer is refused: cutting it would relay another command than the
    // one typed.
    size_t n = 0;
    for (int i = 1; i < argc; i++) {
        size_t word = strlen(argv[i]);
        if (word + 1 > MAX_ONESHOT - n) {
            puts("tarvex: command too long");
            return -1;
        }
        memcpy(cmd + n, argv[i], word);
        n += word;
        cmd[n++] = ' ';
    }
    cmd[n] = '\0';

    if (write(fd, cmd, n) <= 0) {
        puts(msg_write_error);
        return -1;
    }
    show_kernel_info(fd, cmd, 0);
    return 0;
}

int main(int argc, char **argv)
{
    char cmd[CMD_BUF_SIZE];

    // The message names the file this build uses ("/proc/kcmd" on the board).
    int fd = open(TARVEX_KCMD_PATH, O_RDWR);
    if (fd < 0) {
        puts("tarvex: cannot open " TARVEX_KCMD_PATH);
        return -1;
    }
    if (argc < 2)
        return run_interactive(fd, cmd);
    return run_one_shot(fd, cmd, argc, argv);
}
