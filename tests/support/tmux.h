// Programs in a tmux window, as a person sees them: keys typed into the
// window, the window's contents and cursor read back. Used by the console
// program's screen tests and by the simulated board's end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace harness {

// Runs a command and returns its standard output. A command that leaves a
// server behind (tmux new-session) must not have its output captured: the
// server would hold the pipe open.
std::string run(const std::vector<std::string> &args, int *status = nullptr, bool capture = true);

bool have_tmux();

// One tmux server on a socket of its own, with one window running `command`
// (through the shell) in `cwd`. The server is killed with the object.
class TmuxWindow {
public:
    TmuxWindow(const std::string &cwd, const std::string &command, int cols, int rows);
    ~TmuxWindow();

    bool started() const { return started_; }

    std::string tmux(std::vector<std::string> args, int *status = nullptr, bool capture = true);
    void type(const std::string &text);
    void key(const std::string &name, int times = 1);
    void resize(int cols, int rows);

    // The window's rows (trailing blanks dropped) and then the cursor.
    std::string screen();
    // The lines that scrolled off the window and the window's lines, a line
    // wrapped onto several rows as one (trailing blanks dropped): what a test
    // looks for in it is found at any window width.
    std::string history();

private:
    static inline int count_ = 0;
    std::string socket_;
    bool started_ = false;
};

}  // namespace harness
