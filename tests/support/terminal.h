// A model of the terminal the console program draws on, and the picture it
// must show: used where the program's output is checked as a screen (the
// pasted line's test, the line reader's fuzzer) and to say what a real
// terminal (tmux) must show (the screen tests). Header only, with the standard
// library alone, so that a fuzzer compiles it in as it is.
#pragma once

#include <stdlib.h>
#include <termios.h>

#include <string>
#include <vector>

namespace harness {

// An ECMA-48 terminal with what the program uses of it: printable bytes with
// the usual deferred wrap at the right margin (a character in the last column
// leaves the cursor there until the next one), CR, LF mapped to CR LF (output
// processing as a terminal is found), BS (which at column 0 stays there), BEL,
// and ESC [ n A, C, D and ESC [ J. Its rows keep their text when it is
// resized, cut at the new width. Anything else is recorded in `error`.
class TerminalModel {
public:
    explicit TerminalModel(int columns = 80) : width(columns) {}

    int width;
    std::vector<std::string> rows{std::string()};
    int row = 0, col = 0;
    bool wrap_pending = false;  // a character was put in the last column
    bool resized = false;       // resized since the last ESC [ J
    std::string error;          // the first byte or sequence not understood

    void feed(const std::string &bytes)
    {
        for (unsigned char c : bytes)
            put(c);
    }

    void resize(int columns)
    {
        resized = true;
        width = columns;
        for (std::string &r : rows)
            if (int(r.size()) > width)
                r.resize(width);
        if (col >= width)
            col = width - 1;
        wrap_pending = false;
    }

    // Whether an escape sequence is under way.
    bool in_sequence() const { return !sequence_.empty(); }

    std::string &at(int r)
    {
        if (r >= int(rows.size()))
            rows.resize(r + 1);
        return rows[r];
    }

    void put(unsigned char c)
    {
        if (!sequence_.empty()) {
            if (sequence_.size() == 1) {
                if (c != '[')
                    fail("ESC not followed by '['");
                sequence_ += char(c);
            } else if (c >= '0' && c <= '9') {
                sequence_ += char(c);
            } else {
                control(sequence_.substr(2), char(c));
                sequence_.clear();
            }
            return;
        }
        switch (c) {
        case '\033':
            sequence_ = "\033";
            return;
        case '\a':
            return;
        case '\r':
            col = 0, wrap_pending = false;
            return;
        case '\n':
            row++, col = 0, wrap_pending = false;
            at(row);
            return;
        case '\b':
            if (wrap_pending)
                wrap_pending = false;
            else if (col > 0)
                col--;
            return;
        }
        if (c < ' ' || c == 127 || c == 155) {
            fail("control byte " + std::to_string(c) + " printed");
            return;
        }
        if (wrap_pending)
            row++, col = 0, wrap_pending = false;
        std::string &r = at(row);
        if (int(r.size()) <= col)
            r.resize(col + 1, ' ');
        r[col] = char(c);
        if (col == width - 1)
            wrap_pending = true;
        else
            col++;
    }

private:
    void fail(const std::string &what)
    {
        if (error.empty())
            error = what;
    }

    void control(const std::string &count, char final)
    {
        int n = count.empty() ? 1 : atoi(count.c_str());
        if (n < 1)
            fail("count below 1");  // the program prints none
        wrap_pending = false;
        switch (final) {
        case 'A':
            row = row - n < 0 ? 0 : row - n;
            break;
        case 'C':
            col = col + n >= width ? width - 1 : col + n;
            break;
        case 'D':
            col = col - n < 0 ? 0 : col - n;
            break;
        case 'J':
            if (!count.empty())
                fail("ESC [ J with a count");
            resized = false;
            if (int(at(row).size()) > col)
                at(row).resize(col);
            rows.resize(row + 1);
            break;
        default:
            fail(std::string("unknown sequence ESC [ ") + count + final);
        }
    }

    std::string sequence_;
};

// The picture of a line on the screen: `prompt` and then `line` from column 0
// of the prompt's row, wrapped at `cols` columns, each row without its
// trailing blanks; the cursor on the character at `cursor` (the place after
// the last one at the line's end), counted from the prompt's row.
struct Layout {
    std::vector<std::string> rows;
    int row, col;
};

inline std::string trim_right(std::string s)
{
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

inline Layout laid_out(const std::string &prompt, const std::string &line, size_t cursor, int cols)
{
    Layout l;
    std::string all = prompt + line;
    for (size_t at = 0; at < all.size() || l.rows.empty(); at += cols)
        l.rows.push_back(trim_right(all.substr(at, cols)));
    size_t p = prompt.size() + cursor;
    l.row = int(p / cols);
    l.col = int(p % cols);
    return l;
}

// A cooked terminal whose reads in raw mode would wait for nothing, as a
// program that ended in raw mode leaves it: what the console program finds
// in the tests that serve it terminal attributes.
inline termios found_terminal()
{
    termios t{};
    t.c_iflag = ICRNL | IXON;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD;
    t.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;
    t.c_cc[VINTR] = 3;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return t;
}

}  // namespace harness
