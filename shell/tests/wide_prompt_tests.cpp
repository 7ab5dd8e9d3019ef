// The line display model with a prompt as wide as the terminal or wider: the
// bookkeeping counts the prompt's rows, so it stays inside the width and the
// redraws go up to the prompt's first row. The program's source is compiled
// into this test.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#define main tarvex_main
#include "../tarvex.cpp"
#undef main

namespace {

// What the display prints, collected in memory.
class Printed {
public:
    Printed()
    {
        fflush(stdout);
        saved_ = stdout;
        stdout = open_memstream(&text_, &size_);
    }
    ~Printed() { take(); }
    std::string take()
    {
        if (saved_) {
            fclose(stdout);
            stdout = saved_;
            saved_ = nullptr;
            result_.assign(text_, size_);
            free(text_);
        }
        return result_;
    }

private:
    FILE *saved_ = nullptr;
    char *text_ = nullptr;
    size_t size_ = 0;
    std::string result_;
};

const std::string P = "012345678 ";  // 10 columns

class WidePrompt : public ::testing::Test {
protected:
    void SetUp() override
    {
        strcpy(prompt, P.c_str());
        cmdedit_prmt_len = (int)P.size();
        command_ps = line_;
        line_[0] = '\0';
        len = cursor = 0;
    }
    void TearDown() override { cmdedit_termw = 80; }

    char line_[CMD_BUF_SIZE];
};

TEST_F(WidePrompt, LineStartsWhereThePromptEnds)
{
    struct Case {
        int width, row, col;
        std::string extra;  // printed after the prompt
    } cases[] = {
        {11, 0, 10, ""},   // fits: as always
        {10, 1, 0, "\n"},  // ends at the row's end: on to the next row
        {4, 2, 2, ""},    {5, 2, 0, "\n"}, {1, 10, 0, "\n"},
    };
    for (const Case &c : cases) {
        cmdedit_termw = c.width;
        Printed out;
        cle_show_prompt();
        EXPECT_EQ(out.take(), P + c.extra) << c.width;
        EXPECT_EQ(cmdedit_y, c.row) << c.width;
        EXPECT_EQ(cmdedit_x, c.col) << c.width;
        EXPECT_EQ(cursor, 0);
    }
}

TEST_F(WidePrompt, TypingAndRedrawAtFiveColumns)
{
    cmdedit_termw = 5;
    {
        Printed out;
        cle_show_prompt();
    }
    strcpy(line_, "abcdef");
    len = 6;
    Printed out;
    input_end();  // the line after the prompt: wraps after "abcde"
    EXPECT_EQ(cmdedit_y, 3);
    EXPECT_EQ(cmdedit_x, 1);
    input_backward(6);  // back to the line's start: up one row
    EXPECT_EQ(cmdedit_y, 2);
    EXPECT_EQ(cmdedit_x, 0);
    redraw(cmdedit_y, 0);  // a recalled line: up to the prompt's first row
    EXPECT_EQ(out.take(), "abcde\nf"
                          "\r\033[1A"
                          "\033[2A\r" +
                              P + "\n" + "abcde\nf" + "\033[J");
    EXPECT_EQ(cmdedit_y, 3);
    EXPECT_EQ(cmdedit_x, 1);
    EXPECT_EQ(cursor, 6);
}

}  // namespace
