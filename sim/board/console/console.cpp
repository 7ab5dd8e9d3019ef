// The kernel console's request protocol: a request of the shell in, a reply
// out, and the command, completion or help it asks for, each answered by the
// command table.
#include "commands.hpp"

#include <algorithm>

namespace board {

namespace {

// A line past the limit is not run at all, not even its first words.
std::string too_long(size_t bytes)
{
    return "line failed: " + std::to_string(bytes) + " bytes is longer than the limit of " +
           std::to_string(MAX_REQUEST) + " bytes";
}

}  // namespace

std::string KernelConsole::reply(std::string_view text, bool with_text) const
{
    std::string r(PROMPT);
    if (with_text) {
        r += '\t';
        r += text.substr(0, MAX_REPLY - r.size());
    }
    return r;
}

void KernelConsole::error(const std::string &text)
{
    failed_ = true;
    board_.serial().line(text);
}

void KernelConsole::malformed(const std::string &text)
{
    malformed_ = text;
    error(text);
}

bool KernelConsole::command(std::string_view line)
{
    board_.catch_up();
    failed_ = false;
    malformed_.clear();
    if (line.size() > MAX_REQUEST)
        malformed(too_long(line.size()));
    else
        run(line);
    return !failed_;
}

bool KernelConsole::check(std::string_view line) const
{
    std::vector<std::string> words = split_words(line);
    const Entry *e = words.empty() ? nullptr : find(command_table(), words[0], script());
    return e && e->check;
}

void KernelConsole::run(std::string_view line)
{
    why_.clear();
    malformed_.clear();
    lost_.clear();
    std::vector<std::string> words = split_words(line);
    if (words.empty())
        return;
    Walk w = walk(words, script());
    if (w.bad)
        return malformed(unknown_word(w));
    const Entry &e = *w.entry;
    if (!e.run)
        return malformed(w.path + ": say which: " + join(names_of(e.sub), ", "));
    const size_t path_words = words.size() - w.args;
    Call call{board_, hooks_, *this, w.path, {}, false, {}};
    const std::vector<std::string> args(words.begin() + long(path_words), words.end());
    if (!assign(e.params, args, after_words(line, path_words), call.values)) {
        std::string time = time_split_in_two(e.params, args);
        return malformed("usage: " + usage(w.path, e) +
                         (time.empty() ? "" : " (a time is one word: " + time + ")"));
    }
    if (std::string why; !read(e.params, call.values, &why))
        return malformed(w.path + ": " + why);
    board_.hold_restarts(true);
    e.run(call);
    board_.hold_restarts(false);
    failed_ = call.failed;
    why_ = call.why;
    // A trace that the file no longer takes fails the command that met it.
    if (std::string why; !board_.trace_flush(&why)) {
        lost_ = "trace: " + why;
        error(lost_);
    }
}

std::string KernelConsole::complete(std::string_view line)
{
    Completion c = complete_line(line, board_, script());
    if (c.bell)
        board_.serial().bell();
    if (!c.listed.empty())
        board_.serial().line(join(c.listed, "  "));
    return c.text;
}

void KernelConsole::help(std::string_view line)
{
    Help h = help_for(line, board_, script());
    for (const std::string &text : h.lines)
        board_.serial().line(text);
    if (!h.error.empty())
        error(h.error);
}

std::string KernelConsole::request(std::string_view bytes)
{
    SerialConsole &con = board_.serial();
    board_.catch_up();
    failed_ = false;
    // The opening request of the shell's interactive mode.
    if (bytes == std::string_view("\n\0", 2)) {
        con.line("board console: ? lists the commands, TAB completes, exit leaves");
        con.cursor_moved(false);
        return reply();
    }
    // From the line editor when it ends in a newline; the shell then shows a
    // prompt after the reply.
    bool editor = !bytes.empty() && bytes.back() == '\n';
    std::string_view line = editor ? bytes.substr(0, bytes.size() - 1) : bytes;
    char key = editor && !line.empty() ? line.back() : 0;
    std::string r;
    if (bytes.size() > MAX_REQUEST) {
        con.cursor_moved(key != '\t' || !editor);
        error(too_long(bytes.size()));
        r = key == '\t' || key == '?' ? reply("", true) : reply();
    } else if (key == '\t') {
        // The shell shows nothing of the TAB: the cursor is still in the line.
        con.cursor_moved(false);
        r = reply(complete(line.substr(0, line.size() - 1)), true);
    } else if (key == '?') {
        con.cursor_moved(true);  // the shell wrote a newline for the '?'
        help(line.substr(0, line.size() - 1));
        r = reply(line.substr(0, line.size() - 1), true);
    } else {
        if (editor)
            con.cursor_moved(true);  // Enter's newline
        run(line);
    }
    if (r.empty())
        r = reply();
    if (editor)
        con.cursor_moved(false);
    return r;
}

}  // namespace board
