// Screen tests: the console program in a tmux window, as a person sees it.
// After every step the window's contents and cursor are read back and
// compared with the prompt and line laid out at the window's width.

#include "harness.h"
#include "tmux.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace harness;

// What the window must show: `prompt` and `line` from the top row, wrapped at
// `cols`, the other rows empty, the cursor on the character at `cursor`.
// Rows are compared without their trailing blanks, as tmux shows them.
std::string laid_out(const std::string &prompt, const std::string &line, size_t cursor, int cols, int rows)
{
    std::string all = prompt + line, s;
    int used = 0;
    for (size_t at = 0; at < all.size() || used == 0; at += cols, used++) {
        std::string row = all.substr(at, cols);
        row.erase(row.find_last_not_of(' ') + 1);  // as tmux shows a row
        s += row + "\n";
    }
    for (; used < rows; used++)
        s += "\n";
    size_t p = prompt.size() + cursor;
    return s + "cursor " + std::to_string(p % cols) + "," + std::to_string(p / cols) + "\n";
}

class Screen : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_fuse())
            GTEST_SKIP() << "/dev/fuse is not available";
        if (!have_tmux())
            GTEST_SKIP() << "tmux is not installed";
        kcmd = std::make_unique<ScriptedKcmd>(dir.path());
        ASSERT_TRUE(kcmd->ok()) << kcmd->error();
        win = std::make_unique<TmuxWindow>(dir.path(), program_path(), 40, 10);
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
    // wrapped; a backspace in column 0 below a row so marked goes up onto
    // that row's last column (reverse wraparound). The line's wrap (newline,
    // backspace) counts on it staying in column 0, as terminals do by
    // default. Going from 30 columns to 17, for instance, tmux shows the last
    // character of the first row overwritten although the bytes sent are
    // right; the widths here stay clear of that.
    win->resize(30, rows);
    expect_screen(laid_out("> ", line, 38, 30, rows), "narrowing to 30");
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

}  // namespace
