// The board's kernel console: what answers the shell on the console file.
//
// Each request is one write of the shell; the reply is what the next read
// returns. A line ending in a newline comes from the shell's line editor: the
// byte before the newline says whether it asks for completion (TAB), for help
// ('?') or is a command. The opening request is a newline and a NUL. A request
// without a newline is a one-shot command.
//
// The reply is the prompt field and, after a TAB or '?', a TAB and the text
// to go on editing. The shell prints nothing of a reply but these, so command
// output, completion lists and help go to the board's serial console (the
// terminal), as the kernel's console driver would print them.
//
// Completion (TAB): the word being typed is completed from the command table;
// when several entries fit, the common part is added, and when nothing can be
// added they are listed on the console. Nothing fits: a bell. The typed text
// always comes back, so the operator never loses a line.
// Help ('?'): the entries that fit the word being typed are listed with their
// one-line help (or, after a full command, its subcommands or parameter), and
// the typed text comes back without the '?' for further editing.
// Help, completion and the commands themselves all come from one table
// (command_table.hpp), whose typed parameters read the words (params.hpp).
// Serving a scripted run, the console also takes the script's own lines, from
// the same table.
#pragma once

#include "board/board.hpp"
#include "time.hpp"
#include "transcript.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

// The prompt field: fixed, since the shell measures the prompt once.
inline constexpr std::string_view PROMPT = "kcmd>";
// The shell reads a reply with one read of 256 bytes.
inline constexpr size_t MAX_REPLY = 256;
// Longest request acted on; the shell writes at most 256 bytes.
inline constexpr size_t MAX_REQUEST = 4096;
// What the console's surroundings do for it.
struct ConsoleHooks {
    // True once the operator asked to stop a long command (Ctrl-C).
    std::function<bool()> interrupted;
    // A long move of the clock goes on: `done` of `total` ticks.
    std::function<void(Ticks done, Ticks total)> progress;
    // The operator asked to leave the console.
    std::function<void()> leave;
    // A scripted run's view of the console: the script's own lines are
    // taken, and look at it. Null for the operator's console.
    Transcript *transcript = nullptr;
};

class KernelConsole {
public:
    explicit KernelConsole(Board &board, ConsoleHooks hooks = {}) : board_(board), hooks_(std::move(hooks)) {}

    // One request; returns the reply.
    std::string request(std::string_view bytes);
    // One command line, as typed; false when it failed (an unknown command,
    // bad arguments, a command that could not do what it was asked).
    bool command(std::string_view line);
    // The last request's command failed.
    bool failed() const { return failed_; }
    // Why the last command never ran: its line did not parse (an unknown
    // word, the wrong number of words, a value its parameter does not take,
    // a line too long); empty when it ran.
    const std::string &malformed() const { return malformed_; }
    // Why what the last command wrote to a running trace was lost: no
    // refusal of the board's, but output the run did not keep; empty if none.
    const std::string &lost() const { return lost_; }
    // Why the last script line failed, when it said nothing on the console.
    const std::string &why() const { return why_; }
    // The line is a script's check (its row is marked `check`): it looks at
    // what was shown, and is no command of its own.
    bool check(std::string_view line) const;

private:
    // The text to go on editing after a TAB.
    std::string complete(std::string_view line);
    void help(std::string_view line);
    void run(std::string_view line);
    std::string reply(std::string_view text = {}, bool with_text = false) const;
    void error(const std::string &text);
    void malformed(const std::string &text);
    bool script() const { return hooks_.transcript != nullptr; }

    Board &board_;
    ConsoleHooks hooks_;
    bool failed_ = false;
    std::string why_;
    std::string lost_;
    std::string malformed_;
};

}  // namespace board
