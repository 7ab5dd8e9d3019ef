// Screen tests: the console program in a tmux window, as a person sees it.
// After every step the window's contents and cursor are read back and
// compared with the prompt and line laid out at the window's width.

#include "harness.h"
#include "terminal.h"
#include "tmux.h"

#include "cannot_run.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace harness;

// What the window must show: `prompt` and `line` from the top row, wrapped at
// `cols`, the other rows empty, the cursor on the character at `cursor`; in
// the form of TmuxWindow::screen(), rows without their trailing blanks.
std::string laid_out(const std::string &prompt, const std::string &line, size_t cursor, int cols, int rows)
{
    Layout l = harness::laid_out(prompt, line, cursor, cols);
    std::string s;
    for (int r = 0; r < rows; r++)
        s += (r < (int)l.rows.size() ? l.rows[r] : "") + "\n";
    return s + "cursor " + std::to_string(l.col) + "," + std::to_string(l.row) + "\n";
}

class Screen : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_fuse())
            SKIP_OR_FAIL_IN_CI("/dev/fuse is not available");
        if (!have_tmux())
            SKIP_OR_FAIL_IN_CI("tmux is not installed");
        kcmd = std::make_unique<ScriptedKcmd>(dir.path());
        ASSERT_TRUE(kcmd->ok()) << kcmd->error();
    }
    void open(int cols, int rows)
    {
        win = std::make_unique<TmuxWindow>(dir.path(), program_path(), cols, rows);
        ASSERT_TRUE(win->started());
    }
    void TearDown() override { win.reset(); }

    // Waits until the window shows `expected`.
    void expect_screen(const std::string &expected, const std::string &step)
    {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        std::string now;
        while ((now = win->screen()) != expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(now, expected) << "after " << step;
    }

    TempDir dir;
    std::unique_ptr<ScriptedKcmd> kcmd;
    std::unique_ptr<TmuxWindow> win;
};

TEST_F(Screen, WrappedLineEditedThenNarrowedAndWidened)
{
    const int rows = 10;
    open(40, rows);
    expect_screen(laid_out("> ", "", 0, 40, rows), "the start");

    std::string line = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMN";  // 50 characters
    win->type(line);
    expect_screen(laid_out("> ", line, 50, 40, rows), "typing past the right margin");

    // Into the middle of the first row, then an insertion that pushes the
    // rest of the line across the wrap.
    win->key("Left", 15);
    expect_screen(laid_out("> ", line, 35, 40, rows), "moving left");
    win->type("+-+");
    line.insert(35, "+-+");
    expect_screen(laid_out("> ", line, 38, 40, rows), "inserting in the middle");

    // tmux reflows its rows on a resize and may mark a row it split as
    // wrapped; a backspace in column 0 below a row so marked would go up onto
    // that row's last column. The line's wrap prints none there.
    win->resize(30, rows);
    expect_screen(laid_out("> ", line, 38, 30, rows), "narrowing to 30");
    win->resize(17, rows);
    expect_screen(laid_out("> ", line, 38, 17, rows), "narrowing to 17");
    win->resize(50, rows);
    expect_screen(laid_out("> ", line, 38, 50, rows), "widening to 50");

    // Deleting backwards across the row's start at the new width.
    win->key("End");
    win->key("Left", 5);
    win->key("BSpace", 3);
    line.erase(45, 3);
    expect_screen(laid_out("> ", line, 45, 50, rows), "deleting across the wrap");

    win->key("Enter");
    ASSERT_TRUE(kcmd->wait_writes(2));
    EXPECT_EQ(kcmd->requests().back(), line + "\n");
}

TEST_F(Screen, RecalledLineLaidOutAtTheCurrentWidth)
{
    const int rows = 10;
    open(40, rows);
    expect_screen(laid_out("> ", "", 0, 40, rows), "the start");
    std::string line(70, 'x');
    line += "END";
    win->type(line);
    win->key("Enter");
    ASSERT_TRUE(kcmd->wait_writes(2));

    // The next line starts below the entered one; the up arrow recalls the
    // entered line and redraws it in place there.
    std::string shown = laid_out("> ", line, 73, 40, rows);
    std::string before = shown.substr(0, shown.find('\n', shown.find('\n') + 1) + 1);  // its two rows
    std::string after = ">\n" + std::string(rows - 3, '\n') + "cursor 2,2\n";
    expect_screen(before + after, "entering the line");

    win->key("Up");
    std::string recalled = laid_out("> ", line, 73, 40, rows - 2);
    expect_screen(before + recalled.substr(0, recalled.rfind("cursor")) + "cursor 35,3\n", "recalling it");
}

// A shrink with no key after it: the line is redrawn whole at the new width at
// once, and on the rows that tmux re-wrapped itself no character is lost.
TEST_F(Screen, ShrinkRedrawnWithoutAKey)
{
    const int rows = 10;
    kcmd->respond([](const std::string &) { return std::string("board>"); });
    open(80, rows);
    expect_screen(laid_out("board> ", "", 0, 80, rows), "the start");
    std::string line = "dmesg " + std::string(38, 'z');
    win->type(line);
    expect_screen(laid_out("board> ", line, line.size(), 80, rows), "typing");
    for (int cols : {30, 23, 17, 11}) {
        win->resize(cols, rows);
        expect_screen(laid_out("board> ", line, line.size(), cols, rows),
                      "narrowing to " + std::to_string(cols));
    }
    win->type("q");
    line += "q";
    expect_screen(laid_out("board> ", line, line.size(), 11, rows), "a key after the shrinks");
}

// Output held by the terminal (Ctrl-S) while a key wraps the line, then a
// resize, then Ctrl-Q: nothing that was held is lost, and the redraw at the
// new width starts from the prompt's true row, below the earlier output.
TEST_F(Screen, ResizeWhileOutputIsHeld)
{
    const int rows = 10;
    open(80, rows);
    expect_screen(laid_out("> ", "", 0, 80, rows), "the start");
    win->type("first");
    win->key("Enter");
    ASSERT_TRUE(kcmd->wait_writes(2));
    const std::string earlier = "> first\n";
    auto below = [&](const std::string &line, int cols) {
        std::string s = laid_out("> ", line, line.size(), cols, rows - 1);
        size_t at = s.rfind("cursor ");
        int x = 0, y = 0;
        sscanf(s.c_str() + at, "cursor %d,%d", &x, &y);
        return earlier + s.substr(0, at) + "cursor " + std::to_string(x) + "," + std::to_string(y + 1) + "\n";
    };
    // Typed only once the next prompt shows: keys typed between two lines
    // are echoed by the terminal itself.
    expect_screen(below("", 80), "the next prompt");
    std::string line(77, 'a');
    win->type(line);
    expect_screen(below(line, 80), "typing to the last column but one");

    win->key("C-s");
    win->type("y");  // fills the last column: the wrap is held with it
    line += "y";
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(win->screen(), below(line.substr(0, 77), 80)) << "the output is held";
    win->resize(81, rows);
    std::this_thread::sleep_for(300ms);
    win->key("C-q");
    expect_screen(below(line, 81), "Ctrl-Q after the resize");

    win->type("z");
    line += "z";
    expect_screen(below(line, 81), "a key after it");
    win->key("Enter");
    ASSERT_TRUE(kcmd->wait_writes(3));
    EXPECT_EQ(kcmd->requests().back(), line + "\n");
}

// What tests search, the window's history, holds a line wider than the window
// whole, whatever rows it wrapped onto: a message naming a long path is found
// wherever the checkout lies. The rows of the screen stay as shown.
TEST(Tmux, HistoryHoldsAWrappedLineWhole)
{
    if (!have_tmux())
        SKIP_OR_FAIL_IN_CI("tmux is not installed");
    TempDir dir;
    const std::string line = "/a/long/path/to/the/checkout/shell/board_tarvex (MIPS)";
    TmuxWindow win(dir.path(), "sh -c 'printf \"%s\\nend   \\n\" \"" + line + "\"; exec sleep 100000'", 20,
                   10);
    ASSERT_TRUE(win.started());
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (win.history().find("end") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(win.history().substr(0, line.size() + 5), line + "\nend\n");
    EXPECT_EQ(win.screen().substr(0, 21), line.substr(0, 20) + "\n");
}

}  // namespace
