// Unit tests of the console program's pieces whose bytes are fixed: the reply
// reader, the line display model, the history and the line reader's key
// table. The program's source is compiled into this test, so its internal
// state can be set up and inspected directly.

#include "terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

// Allocation failure for the history copies: the copy numbered
// `failing_copy` (counted from 1 in `copies`) fails.
static int copies;
static int failing_copy;
static char *failing_strdup(const char *s)
{
    if (++copies == failing_copy)
        return nullptr;
    return strdup(s);
}

// The terminal's attributes, as the program reads and applies them on
// standard input; the window's width, when a test gives one (else the query
// goes to standard input itself, as every other request does), with a hook
// run just after the width has been read; and the exit hooks it registers.
static struct termios terminal;
static int attribute_reads;
static int window_columns;
static void (*after_width_query)(void);
static int fake_ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (request == TIOCGWINSZ && window_columns > 0) {
        static_cast<struct winsize *>(arg)->ws_col = (unsigned short)window_columns;
        if (after_width_query)
            after_width_query();
        return 0;
    }
    if (request != TCGETS && request != TCSETS)
        return ioctl(fd, request, arg);
    if (fd != 0)
        return -1;
    if (request == TCGETS) {
        attribute_reads++;
        *(struct termios *)arg = terminal;
    }
    else
        terminal = *(const struct termios *)arg;
    return 0;
}
static int exit_hooks;
static int fake_atexit(void (*)(void))
{
    exit_hooks++;
    return 0;
}

#define strdup failing_strdup
#define ioctl fake_ioctl
#define atexit fake_atexit
#define main tarvex_main
#include "../tarvex.cpp"
#undef main
#undef atexit
#undef ioctl
#undef strdup

namespace {

using namespace std::string_literals;

// Collects what the program writes to standard output (descriptor 1).
class StdoutCapture {
public:
    StdoutCapture()
    {
        fflush(stdout);
        file_ = memfd_create("stdout", 0);
        saved_ = dup(1);
        dup2(file_, 1);
    }
    ~StdoutCapture() { finish(); }

    std::string finish()
    {
        if (saved_ >= 0) {
            fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
            off_t size = lseek(file_, 0, SEEK_END);
            text_.resize(size);
            pread(file_, text_.data(), size, 0);
            close(file_);
        }
        return text_;
    }

private:
    int file_ = -1;
    int saved_ = -1;
    std::string text_;
};

// Makes standard input (descriptor 0) a pipe that holds `keys` and then ends.
class StdinKeys {
public:
    explicit StdinKeys(const std::string &keys)
    {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        EXPECT_EQ(write(p[1], keys.data(), keys.size()), (ssize_t)keys.size());
        close(p[1]);
        saved_ = dup(0);
        dup2(p[0], 0);
        close(p[0]);
    }
    ~StdinKeys()
    {
        dup2(saved_, 0);
        close(saved_);
    }

private:
    int saved_ = -1;
};

// A file descriptor whose reads return `bytes`. They lie after a few others,
// and the position is on them: not at the start, which the reader must go
// back to whatever it read.
int reply_file(const std::string &bytes)
{
    const std::string before = "old;";
    int fd = memfd_create("reply", 0);
    std::string all = before + bytes;
    EXPECT_EQ(write(fd, all.data(), all.size()), (ssize_t)all.size());
    lseek(fd, (off_t)before.size(), SEEK_SET);
    return fd;
}

const std::string P = "012345678 ";  // the prompt of every test: 10 columns

// Puts every piece of file-level state back as at program start, with the
// test prompt and width 80.
void reset_shell()
{
    for (char *&slot : history) {
        free(slot);
        slot = nullptr;
    }
    n_history = cur_history = 0;
    strcpy(prompt, P.c_str());
    cmdedit_prmt_len = (int)P.size();
    cmdedit_termw = 80;
    command_ps = nullptr;
    len = cursor = cmdedit_x = cmdedit_y = 0;
    copies = failing_copy = 0;
    handlers_sets = 0;  // as at start: no exit hook registered yet
    window_columns = 0;
    after_width_query = nullptr;
    cmdedit_parked = 0;
    cmdedit_winch_pending = 0;
}

using harness::found_terminal;

bool same_attributes(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Per-key mode: no line buffering, echo or signal keys, each read waiting
// for one key; everything else as found.
bool per_key_mode(const termios &t)
{
    termios expected = found_terminal();
    expected.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG);
    expected.c_cc[VMIN] = 1;
    expected.c_cc[VTIME] = 0;
    return same_attributes(t, expected);
}

sighandler_t winch_disposition()
{
    struct sigaction now;
    sigaction(SIGWINCH, nullptr, &now);
    return now.sa_handler;
}

class Shell : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_shell();
        terminal = found_terminal();
    }
    void TearDown() override
    {
        cmdedit_reset_term();  // after a line given up on end of input
        reset_shell();
    }

    struct Line {
        int ret;
        std::string buf;  // up to the NUL
        std::string out;  // everything printed
    };

    // One call of the line reader with `keys` as the whole input.
    Line read_line(const std::string &keys, char start = 0, const std::string &prefill = "")
    {
        memset(buf_, 'Z', sizeof buf_);
        memcpy(buf_, prefill.c_str(), prefill.size() + 1);
        StdinKeys in(keys);
        StdoutCapture out;
        int ret = cle_read_cmd(buf_, start);
        std::string printed = out.finish();
        return {ret, std::string(buf_), printed};
    }

    std::vector<std::string> stored() const
    {
        std::vector<std::string> lines;
        for (int i = 0; i < n_history; i++)
            lines.push_back(history[i] ? history[i] : "<null>");
        return lines;
    }

    char buf_[CMD_BUF_SIZE];
};

// ---------------------------------------------------------------------------
// Reply reader

struct ReplyCase {
    const char *name;
    std::string reply;
    char req;
    std::string prompt;
    std::string text;
};

void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }

class ReplyReader : public Shell, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyReader, SetsPromptAndCompletionAndRewinds)
{
    const ReplyCase &c = GetParam();
    int fd = reply_file(c.reply);
    char cmd[CMD_BUF_SIZE];
    strcpy(cmd, "left over");
    StdoutCapture out;
    show_kernel_info(fd, cmd, c.req);
    EXPECT_EQ(out.finish(), "") << "the reply reader prints nothing";
    EXPECT_EQ(std::string(prompt), c.prompt);
    EXPECT_EQ(std::string(cmd), c.text);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << "position set back to the start";
    close(fd);
}

const std::string p70(70, 'p');
const std::string c300(300, 'c');

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyReader,
    ::testing::Values(ReplyCase{"PromptAlone", "sys> ", 0, "sys>  ", ""},
                      ReplyCase{"PromptAloneAfterTab", "sys>", '\t', "sys> ", ""},
                      ReplyCase{"PromptWithNulAfterHelp", "sys>\0"s, '?', "sys> ", ""},
                      ReplyCase{"CompletionAfterTab", "sys>\tshow ip", '\t', "sys> ", "show ip"},
                      ReplyCase{"CompletionAfterHelp", "sys>\tshow ip", '?', "sys> ", "show ip"},
                      ReplyCase{"CompletionDroppedAfterCommand", "sys>\tshow ip", 'p', "sys> ", ""},
                      ReplyCase{"CompletionDroppedAfterOpening", "sys>\tshow ip", 0, "sys> ", ""},
                      ReplyCase{"LeadingTab", "\tall of it", '\t', " ", "all of it"},
                      ReplyCase{"NulSeparator", "P\0X"s, '\t', "P ", "X"},
                      ReplyCase{"TextEndsAtNul", "P\tC\0Y"s, '?', "P ", "C"},
                      ReplyCase{"TabInsideText", "P\tC\tD", '\t', "P ", "C\tD"},
                      ReplyCase{"Empty", "", '\t', " ", ""},
                      // Only 256 bytes are read: 62 of the prompt field are kept.
                      ReplyCase{"LongerThan256", std::string(300, 'p'), 0, std::string(62, 'p') + " ", ""},
                      ReplyCase{"OverlongPrompt", p70 + "\tC", '\t', std::string(62, 'p') + " ", "C"},
                      // 255 characters after the TAB are read; 254 are handed on.
                      ReplyCase{"OverlongCompletion", "\t" + c300, '\t', " ", std::string(254, 'c')},
                      ReplyCase{"FullLengthCompletion", "P\t" + std::string(254, 'c'), '?', "P ",
                                std::string(254, 'c')}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Shell, FailedReadIsAnEmptyReply)
{
    int fd = open("/", O_RDONLY | O_DIRECTORY);  // read() fails with EISDIR
    char cmd[CMD_BUF_SIZE] = "left over";
    show_kernel_info(fd, cmd, '\t');
    EXPECT_EQ(std::string(prompt), " ");
    EXPECT_EQ(std::string(cmd), "");
    close(fd);
}

// ---------------------------------------------------------------------------
// Line display model, at width 80 with a 10-column prompt

class Display : public Shell {
protected:
    // A line of `n` characters with the cursor at `at`, laid out at the
    // current width.
    void place(int n, int at)
    {
        for (int i = 0; i < n; i++)
            line_[i] = (char)('a' + i % 26);
        line_[n] = '\0';
        command_ps = line_;
        len = n;
        cursor = at;
        cmdedit_x = (cmdedit_prmt_len + at) % cmdedit_termw;
        cmdedit_y = (cmdedit_prmt_len + at) / cmdedit_termw;
    }
    std::string chars(int from, int to) const { return std::string(line_ + from, line_ + to); }

    void expect_at(int at, int row, int col)
    {
        EXPECT_EQ(cursor, at);
        EXPECT_EQ(cmdedit_y, row);
        EXPECT_EQ(cmdedit_x, col);
    }

    char line_[CMD_BUF_SIZE];
};

struct BackCase {
    const char *name;
    int n, at, count;
    std::string out;
    int to, row, col;
};

void PrintTo(const BackCase &c, std::ostream *os) { *os << c.name; }

class Backward : public Display, public ::testing::WithParamInterface<BackCase> {};

TEST_P(Backward, MovesAndPrints)
{
    const BackCase &c = GetParam();
    place(c.n, c.at);
    StdoutCapture out;
    input_backward(c.count);
    EXPECT_EQ(out.finish(), c.out);
    expect_at(c.to, c.row, c.col);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, Backward,
    ::testing::Values(BackCase{"ThreeInRow", 20, 20, 3, "\b\b\b", 17, 0, 27},
                      BackCase{"FourInRow", 20, 20, 4, "\033[4D", 16, 0, 26},
                      BackCase{"None", 20, 20, 0, "", 20, 0, 30},
                      BackCase{"StopsAtStart", 5, 5, 9, "\033[5D", 0, 0, 10},
                      BackCase{"FromRow1Col0", 75, 70, 1, "\033[1A\033[79C", 69, 0, 79},
                      BackCase{"FromRow2Col5", 200, 155, 6, "\r\033[1A\033[79C", 149, 1, 79},
                      BackCase{"FromRow2Col10", 200, 160, 90, "\r\033[1A", 70, 1, 0},
                      BackCase{"ToThePrompt", 200, 160, 160, "\r\033[2A\033[10C", 0, 0, 10}),
    [](const auto &info) { return std::string(info.param.name); });

// The line's characters from index `from` up to `to`, as place() makes them.
std::string abc(int from, int to)
{
    std::string s;
    for (int i = from; i < to; i++)
        s += (char)('a' + i % 26);
    return s;
}

// One display operation on a line of `n` characters with the cursor at `at`:
// what it prints, the line it leaves and where the cursor then stands.
struct OpCase {
    const char *name;
    int n, at;
    void (*op)();
    std::string out;
    std::string line;
    int to, row, col;
};

void PrintTo(const OpCase &c, std::ostream *os) { *os << c.name; }

class Operation : public Display, public ::testing::WithParamInterface<OpCase> {};

TEST_P(Operation, PrintsAndMoves)
{
    const OpCase &c = GetParam();
    place(c.n, c.at);
    StdoutCapture out;
    c.op();
    EXPECT_EQ(out.finish(), c.out);
    EXPECT_EQ(std::string(command_ps), c.line);
    EXPECT_EQ(len, (int)c.line.size());
    expect_at(c.to, c.row, c.col);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, Operation,
    ::testing::Values(
        // The 70th character goes to column 79; a newline alone takes the
        // cursor to the next row, where nothing follows.
        OpCase{"TypingPastTheRightMargin", 0, 0,
               [] {
                   for (int i = 0; i < 70; i++)
                       insert_char('x');
               },
               std::string(70, 'x') + "\n", std::string(70, 'x'), 70, 1, 0},
        // Right from the last column: the character under the cursor, the
        // next one in column 0 of the next row, and back onto it.
        OpCase{"ForwardFromTheLastColumn", 100, 69, [] { input_forward(); }, abc(69, 71) + "\b", abc(0, 100),
               70, 1, 0},
        // Onto the end of the line there: a newline alone; at the end, nothing.
        OpCase{"ForwardOntoTheEndAtTheLastColumn", 70, 69,
               [] {
                   input_forward();
                   input_forward();
               },
               abc(69, 70) + "\n", abc(0, 70), 70, 1, 0},
        // The line's end newline also after a wrap: one empty row shows.
        OpCase{"NewLineAtTheRowsEnd", 70, 0, [] { goto_new_line(); }, abc(0, 70) + "\n\n", abc(0, 70), 70, 1,
               0},
        OpCase{"DeleteAtTheEnd", 5, 5, [] { input_delete(); }, "", "abcde", 5, 0, 15},
        OpCase{"BackspaceAtTheStart", 5, 0, [] { input_backspace(); }, "", "abcde", 0, 0, 10},
        OpCase{"DeleteInsideTheLine", 6, 2, [] { input_delete(); }, "def \033[4D", "abdef", 2, 0, 12},
        OpCase{"BackspaceOverTheOnlyCharacter", 1, 1, [] { input_backspace(); }, "\b \b", "", 0, 0, 10},
        // The rest of the line from index 60, wrapping after index 69, a blank
        // over the old last character, then back 15 across the row's end.
        OpCase{"DeleteOfAWrappedLine", 75, 60, [] { input_delete(); },
               abc(61, 70) + abc(70, 71) + "\n" + abc(71, 75) + " " + "\r\033[1A\033[70C",
               abc(0, 60) + abc(61, 75), 60, 0, 70}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Display, RedrawInPlace)
{
    place(12, 12);
    StdoutCapture out;
    redraw(0, 0);
    EXPECT_EQ(out.finish(), "\r" + P + chars(0, 12) + "\033[J");
    expect_at(12, 0, 22);

    place(90, 85);
    StdoutCapture out2;
    redraw(1, 3);
    EXPECT_EQ(out2.finish(), "\033[1A\r" + P + chars(0, 70) + "\n" + chars(70, 90) + "\033[J\b\b\b");
    expect_at(87, 1, 17);
}

TEST_F(Display, NewWidthRedrawsFromThePromptsRow)
{
    // 100 characters at width 80 with the cursor at the end: row 1. At width
    // 40 the cursor's row would be 2, so the redraw goes up 2.
    place(100, 98);
    StdoutCapture out;
    cmdedit_setwidth(40, 1);
    EXPECT_EQ(out.finish(),
              "\033[2A\r" + P + chars(0, 30) + "\n" + chars(30, 70) + "\n" + chars(70, 100) + "\033[J\b\b");
    EXPECT_EQ(cmdedit_termw, 40);
    expect_at(98, 2, 28);

    // Wider again: the cursor's row at width 80 (1) is above where it was
    // drawn (2), so it goes up from where it was drawn.
    StdoutCapture out2;
    cmdedit_setwidth(80, 1);
    EXPECT_EQ(out2.finish(), "\033[2A\r" + P + chars(0, 70) + "\n" + chars(70, 100) + "\033[J\b\b");
    expect_at(98, 1, 28);
}

// A resize while the reader is busy is recorded and redrawn before the next
// read; one while it is parked at its read() is redrawn at once, by the
// handler. Standard input is a terminal here, for the window size.
TEST_F(Display, ResizeIsRedrawnBeforeTheNextReadOrAtOnce)
{
    int master, slave;
    winsize ws{};
    ws.ws_col = 40;
    ws.ws_row = 24;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    int saved_stdin = dup(0);
    dup2(slave, 0);
    place(50, 50);

    {
        StdoutCapture out;
        win_changed(SIGWINCH);
        EXPECT_EQ(out.finish(), "") << "nothing drawn while a key is handled";
        EXPECT_EQ(cmdedit_termw, 80);
    }
    {
        ASSERT_EQ(write(master, "k", 1), 1);
        StdoutCapture out;
        unsigned char key = 0;
        EXPECT_EQ(cle_read(0, &key, 1), 1);
        EXPECT_EQ(key, 'k');
        EXPECT_EQ(out.finish(), "\033[1A\r" + P + chars(0, 30) + "\n" + chars(30, 50) + "\033[J")
            << "redrawn at 40 columns before the read";
        EXPECT_EQ(cmdedit_termw, 40);
        expect_at(50, 1, 20);
        EXPECT_EQ(cmdedit_parked, 0);
    }
    {
        ws.ws_col = 20;
        ioctl(master, TIOCSWINSZ, &ws);
        StdoutCapture out;
        cmdedit_parked = 1;
        win_changed(SIGWINCH);
        cmdedit_parked = 0;
        EXPECT_EQ(out.finish(), "\033[3A\r" + P + chars(0, 10) + "\n" + chars(10, 30) + "\n" + chars(30, 50) +
                                    "\n" + "\033[J")
            << "redrawn at 20 columns at once";
        EXPECT_EQ(cmdedit_winch_pending, 0);
        expect_at(50, 3, 0);
    }

    dup2(saved_stdin, 0);
    close(saved_stdin);
    close(slave);
    close(master);
}

// The width is read as a line starts. A resize whose signal comes just after
// that, before the first key, is redrawn at once, as the reader parks: the
// line does not go on at a width the window no longer has.
TEST_F(Shell, ResizeWhileTheWidthIsReadIsRedrawnAtTheFirstRead)
{
    window_columns = 80;
    after_width_query = [] {
        after_width_query = nullptr;
        window_columns = 40;
        raise(SIGWINCH);
    };
    Line l = read_line("ab\r");
    EXPECT_EQ(l.out, P + "\r" + P + "\033[J" + "ab\n") << "redrawn before the first key is read";
    EXPECT_EQ(cmdedit_termw, 40);
}

TEST_F(Display, NewWidthWithoutRedrawPrintsNothing)
{
    place(10, 3);
    StdoutCapture out;
    cmdedit_setwidth(1, 0);
    EXPECT_EQ(out.finish(), "");
    EXPECT_EQ(cmdedit_termw, 1);
}

// ---------------------------------------------------------------------------
// Line reader: key strings to buffer, return value and bytes printed

struct KeyCase {
    const char *name;
    std::string keys;
    int ret;
    std::string buf;
    std::string out;  // after the prompt
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class Keys : public Shell, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Keys, EditAndEnd)
{
    const KeyCase &c = GetParam();
    Line l = read_line(c.keys);
    EXPECT_EQ(l.ret, c.ret);
    EXPECT_EQ(l.buf, c.buf);
    EXPECT_EQ(l.out, P + c.out);
}

const std::string ESC = "\x1b";

// 0 to 31 but Enter, BS, TAB and ESC, and 155.
const std::string IGNORED = [] {
    std::string s;
    for (int c = 0; c < 32; c++)
        if (c != '\n' && c != '\r' && c != '\b' && c != '\t' && c != 27)
            s += (char)c;
    return s + "\x9b";
}();

INSTANTIATE_TEST_SUITE_P(
    Table, Keys,
    ::testing::Values(
        KeyCase{"Enter", "abc\r", 4, "abc\n", "abc\n"}, KeyCase{"LineFeed", "abc\n", 4, "abc\n", "abc\n"},
        KeyCase{"EmptyLine", "\r", 1, "\n", "\n"},
        // Every byte without a meaning, between text before and after the
        // cursor: the line, the cursor and the screen stay as they were.
        KeyCase{"ControlBytesIgnored", "abc" + ESC + "[D" + IGNORED + "x\r", 5, "abxc\n", "abc\bxc\bc\n"},
        KeyCase{"EnterInsideShowsTheRest", "abc" + ESC + "[D" + ESC + "[D\r", 4, "abc\n", "abc\b\bbc\n"},
        KeyCase{"TabInsideGoesAtTheEnd", "abc" + ESC + "[D\t", 5, "abc\t\n", "abc\b"},
        KeyCase{"TabOnEmptyLine", "\t", 2, "\t\n", ""}, KeyCase{"HelpOnEmptyLine", "?", 2, "?\n", "\n"},
        KeyCase{"HelpAfterText", "sh?", 4, "sh?\n", "sh\n"},
        KeyCase{"Backspaces",
                "abc\x7f\x08"
                "d\r",
                3, "ad\n", "abc\b \b\b \bd\n"},
        KeyCase{"DeleteUnderCursor", "abc" + ESC + "[D" + ESC + "[D" + ESC + "[3~\r", 3, "ac\n",
                "abc\b\bc \b\bc\n"},
        KeyCase{"InsertKeySounds", "a" + ESC + "[2~b\r", 3, "ab\n", "a\ab\n"},
        KeyCase{"HomeThenSkipToTilde", "abc" + ESC + "[1;5C\rxyz~d\r", 5, "dabc\n",
                "abc\b\b\bdabc\b\b\babc\n"},
        KeyCase{"HomeAndEndKeys", "abc" + ESC + "[Hx" + ESC + "[4~y\r", 6, "xabcy\n",
                "abc\b\b\bxabc\b\b\babcy\n"},
        KeyCase{"HomeEndSs3", "ab" + ESC + "OHx" + ESC + "OFy\r", 5, "xaby\n", "ab\b\bxab\b\baby\n"},
        KeyCase{"RightAndInsert", "ab" + ESC + "[D" + ESC + "[D" + ESC + "[Cx\r", 4, "axb\n",
                "ab\b\baxb\bb\n"},
        KeyCase{"LeftWithoutBracket", "ab" + ESC + "Dx\r", 4, "axb\n", "ab\bxb\bb\n"},
        KeyCase{"SecondBracketIsTheFinalByte", ESC + "[[A\r", 2, "A\n", "\aA\n"},
        KeyCase{"EscEsc", ESC + ESC + "x\r", 2, "x\n", "\ax\n"},
        KeyCase{"EscEnterConsumesEnter", ESC + "\rab\r", 3, "ab\n", "\aab\n"},
        KeyCase{"OtherFinalBytesSound", ESC + "[E" + ESC + "[G" + ESC + "[:" + ESC + "[@" + ESC + "[Z\r", 1,
                "\n", "\a\a\a\a\a\n"},
        KeyCase{"DigitFinalsSkipToTilde", ESC + "[5;2~" + ESC + "[9~" + "q\r", 2, "q\n", "\a\aq\n"},
        KeyCase{"Byte155IgnoredHighBytesInserted", "\x9b\x80\xff\r", 3, "\x80\xff\n", "\x80\xff\n"},
        KeyCase{"UpDownOnEmptyHistorySound", ESC + "[A" + ESC + "OA" + ESC + "A" + ESC + "[B\r", 1, "\n",
                "\a\a\a\a\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Shell, FullLineDropsCharactersSilently)
{
    Line l = read_line(std::string(254, 'a') + "b\r");
    EXPECT_EQ(l.ret, 255);
    EXPECT_EQ(l.buf, std::string(254, 'a') + "\n");
    EXPECT_EQ(l.out, P + std::string(70, 'a') + "\n" + std::string(80, 'a') + "\n" + std::string(80, 'a') +
                         "\n" + std::string(24, 'a') + "\n");
}

TEST_F(Shell, TabAndHelpOnAFullLineSoundAndDoNotEndIt)
{
    Line l = read_line(std::string(254, 'a') + "\t?\r");
    EXPECT_EQ(l.ret, 255);
    EXPECT_EQ(l.buf, std::string(254, 'a') + "\n");
    EXPECT_EQ(l.out.substr(l.out.size() - 3), "\a\a\n") << "bells, then Enter's newline; no help newline";
    ASSERT_EQ(n_history, 1);
    EXPECT_EQ(std::string(history[0]), std::string(254, 'a'));
}

TEST_F(Shell, ContinuesPrefilledText)
{
    for (char start : {'\t', '?'}) {
        Line l = read_line(" x\r", start, "show ip");
        EXPECT_EQ(l.ret, 10);
        EXPECT_EQ(l.buf, "show ip x\n");
        EXPECT_EQ(l.out, P + "\r" + P + "show ip\033[J x\n");
    }
}

TEST_F(Shell, PrefilledTextIsCutTo254)
{
    Line l = read_line("\r", '\t', std::string(255, 'c'));
    EXPECT_EQ(l.ret, 255);
    EXPECT_EQ(l.buf, std::string(254, 'c') + "\n");
}

TEST_F(Shell, FreshLineIgnoresTheBuffer)
{
    Line l = read_line("\r", 0, "left over");
    EXPECT_EQ(l.ret, 1);
    EXPECT_EQ(l.buf, "\n");
}

TEST_F(Shell, EndOfInputGivesUpAnywhere)
{
    for (std::string keys :
         {"abc"s, "abc" + ESC, "abc" + ESC + "[", "abc" + ESC + "[3", "abc" + ESC + "O1;"}) {
        Line l = read_line(keys);
        EXPECT_EQ(l.ret, -1) << keys;
        EXPECT_EQ(l.buf.substr(0, 3), "abc") << "the unfinished line stays, without a newline";
        EXPECT_TRUE(per_key_mode(terminal)) << "left for the exit hook";
        EXPECT_EQ(winch_disposition(), &win_changed) << "left for the exit hook";
        EXPECT_EQ(n_history, 0);
        cmdedit_reset_term();  // the exit hook
        EXPECT_TRUE(same_attributes(terminal, found_terminal()));
        EXPECT_EQ(winch_disposition(), SIG_DFL);
    }
}

TEST_F(Shell, TerminalAndResizeHandlingChangedOnlyWhileALineIsRead)
{
    ASSERT_EQ(winch_disposition(), SIG_DFL);
    exit_hooks = 0;

    read_line("x");  // gives up at end of input: everything still in force
    struct sigaction during;
    sigaction(SIGWINCH, nullptr, &during);
    EXPECT_EQ(during.sa_handler, &win_changed);
    EXPECT_EQ(during.sa_flags & SA_RESTART, SA_RESTART) << "an interrupted write must go on";
    EXPECT_TRUE(per_key_mode(terminal));

    cmdedit_reset_term();
    EXPECT_EQ(winch_disposition(), SIG_DFL);
    EXPECT_TRUE(same_attributes(terminal, found_terminal()));

    attribute_reads = 0;
    for (int i = 0; i < 3; i++) {
        read_line("y\r");
        EXPECT_EQ(winch_disposition(), SIG_DFL) << "removed at the end of a line";
        EXPECT_TRUE(same_attributes(terminal, found_terminal())) << "given back unchanged";
    }
    EXPECT_EQ(exit_hooks, 1) << "the exit hook is registered once";
    EXPECT_EQ(attribute_reads, 1) << "the terminal is read at the first line of a run only";

    // After a normal end the exit hook finds nothing left to put back.
    terminal.c_lflag ^= ECHOK;
    cmdedit_reset_term();
    EXPECT_EQ(terminal.c_lflag, found_terminal().c_lflag ^ ECHOK);
}

// ---------------------------------------------------------------------------
// History

TEST_F(Shell, KeepsTheLast15Lines)
{
    for (int i = 1; i <= 16; i++)
        read_line("line" + std::to_string(i) + "\r");
    std::vector<std::string> expected;
    for (int i = 2; i <= 16; i++)
        expected.push_back("line" + std::to_string(i));
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(n_history, 15);
    EXPECT_EQ(cur_history, 15);
    EXPECT_EQ(history[15], nullptr);
}

TEST_F(Shell, WhatIsStored)
{
    read_line("same\r");
    read_line("same\r");
    read_line("\r");       // empty: not stored
    read_line("compl\t");  // completion: not stored
    read_line("help?");    // stored without the '?'
    read_line("?");        // stored as an empty line
    EXPECT_EQ(stored(), (std::vector<std::string>{"same", "same", "help", ""}));
    EXPECT_EQ(cur_history, 4);
}

TEST_F(Shell, BrowsingRecallsAndParksTheNewLine)
{
    read_line("first\r");
    read_line("second\r");
    const std::string up = ESC + "[A", down = ESC + "[B";

    // Up twice reaches the oldest; a third up sounds. Down twice brings the
    // parked new line back; a third down sounds.
    Line l = read_line("new" + up + up + up + down + down + down + "\r");
    EXPECT_EQ(l.buf, "new\n");
    EXPECT_EQ(l.out, P + "new" + "\r" + P + "second\033[J" + "\r" + P + "first\033[J" + "\a" + "\r" + P +
                         "second\033[J" + "\r" + P + "new\033[J" + "\a" + "\n");
    EXPECT_EQ(stored(), (std::vector<std::string>{"first", "second", "new"}));
}

TEST_F(Shell, RecalledLineIsChangedInPlaceOrKeptWhenEmptied)
{
    read_line("alpha\r");
    read_line("beta\r");
    const std::string up = ESC + "[A", down = ESC + "[B";

    // Change "beta" and move on without entering it; then empty "alpha" and
    // move on: alpha stays.
    read_line(up + "2" + up + "\x7f\x7f\x7f\x7f\x7f" + down + ESC + "[H" + ESC + "[3~" + "\r");
    EXPECT_EQ(stored(), (std::vector<std::string>{"alpha", "beta2", "eta2"}));
}

TEST_F(Shell, UnstoredLineKeepsTheBrowsePosition)
{
    read_line("one\r");
    const std::string up = ESC + "[A", down = ESC + "[B";
    read_line("typed" + up + "\x7f\x7f\x7f\r");  // the recalled line emptied: nothing stored
    EXPECT_EQ(cur_history, 0);
    Line l = read_line(down + "\r");
    EXPECT_EQ(l.buf, "typed\n");
}

TEST_F(Shell, MovingDownOntoAnEmptyScratchSlotRecallsAnEmptyLine)
{
    for (int i = 1; i <= 15; i++)
        read_line("l" + std::to_string(i) + "\r");
    const std::string up = ESC + "[A", down = ESC + "[B";
    read_line("x" + up + "\x7f\x7f\x7f\r");  // parks "x" in slot 15; ends unstored
    EXPECT_EQ(cur_history, 14);
    EXPECT_EQ(history[15], nullptr) << "emptied at the end of the line";
    Line l = read_line(down + "z\r");
    EXPECT_EQ(l.buf, "z\n");
    EXPECT_EQ(l.out, P + "\r" + P + "\033[Jz\n");
}

TEST_F(Shell, NoMemoryForACopy)
{
    const std::string up = ESC + "[A", down = ESC + "[B";
    read_line("kept\r");

    copies = 0, failing_copy = 1;
    Line l = read_line("lost\r");
    EXPECT_EQ(l.ret, 5) << "editing goes on";
    EXPECT_EQ(stored(), (std::vector<std::string>{"kept"}));

    // The parked line cannot be copied: the scratch slot stays empty, and
    // coming back to it recalls an empty line.
    copies = 0, failing_copy = 1;
    l = read_line("new" + up + down + "\r");
    EXPECT_EQ(l.buf, "\n");
    EXPECT_EQ(stored(), (std::vector<std::string>{"kept"}));

    // A changed recalled line cannot be written back: the slot keeps its line.
    copies = 0, failing_copy = 2;  // 1: parking the empty new line
    l = read_line(up + "2" + down + up + "\r");
    EXPECT_EQ(l.buf, "kept\n");
    EXPECT_EQ(stored(), (std::vector<std::string>{"kept", "kept"}));
}

}  // namespace
