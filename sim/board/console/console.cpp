// The kernel console's request protocol: a request of the shell in, a reply
// out, and the command, completion or help it asks for, walked through the
// command table.
#include "commands.hpp"

#include <algorithm>

namespace board {

namespace {

// How far the words of a line reach into the table.
struct Walk {
    const std::vector<Entry> *level = nullptr;  // what the next word may be; empty: a parameter
    const Entry *entry = nullptr;               // the deepest entry matched
    std::string path;                           // its words
    size_t args = 0;                            // words after it
    std::string unknown;                        // the first word that fits nothing
    bool bad = false;
};

Walk walk(const std::vector<std::string> &words, bool script)
{
    Walk w;
    w.level = &command_table();
    for (const std::string &word : words) {
        if (!w.level->empty()) {
            const Entry *e = find(*w.level, word, script);
            if (!e) {
                w.bad = true;
                w.unknown = word;
                return w;
            }
            w.entry = e;
            w.path += (w.path.empty() ? "" : " ") + word;
            w.level = &e->sub;
        } else {
            ++w.args;
        }
    }
    return w;
}

std::vector<std::string> names_of(const std::vector<Entry> &level, bool script = false)
{
    std::vector<std::string> names;
    for (const Entry &e : level)
        if (script || !e.script)
            names.push_back(e.name);
    return names;
}

// A line past the limit is not run at all, not even its first words.
std::string too_long(size_t bytes)
{
    return "line failed: " + std::to_string(bytes) + " bytes is longer than the limit of " +
           std::to_string(MAX_REQUEST) + " bytes";
}

std::string unknown_word(const Walk &w)
{
    if (!w.entry)
        return "unknown command " + quoted(w.unknown) + ": ? lists the commands";
    return w.path + ": unknown " + quoted(w.unknown) + ": one of " + join(names_of(w.entry->sub), ", ");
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
    std::vector<std::string> words = split_words(line);
    bool fresh = line.empty() || blank((unsigned char)line.back());
    std::string partial = fresh ? "" : words.back();
    if (!fresh)
        words.pop_back();
    std::string text(line);

    Walk w = walk(words, script());
    std::vector<std::string> candidates;
    if (!w.bad && !w.level->empty())
        candidates = names_of(*w.level, script());
    else if (!w.bad && w.entry && w.args < w.entry->params.size())
        candidates = completions(w.entry->params[w.args], board_, partial);

    std::vector<std::string> fit;
    for (const std::string &c : candidates)
        if (c.compare(0, partial.size(), partial) == 0)
            fit.push_back(c);
    if (fit.empty()) {
        board_.serial().bell();
        return text;
    }
    std::string head = text.substr(0, text.size() - partial.size());
    if (fit.size() == 1)
        return head + fit[0] + " ";
    std::string common = fit[0];
    for (const std::string &c : fit) {
        size_t n = 0;
        while (n < common.size() && n < c.size() && common[n] == c[n])
            ++n;
        common.resize(n);
    }
    if (common.size() > partial.size())
        return head + common;
    board_.serial().line(join(fit, "  "));
    return text;
}

void KernelConsole::help(std::string_view line)
{
    std::vector<std::string> words = split_words(line);
    bool fresh = line.empty() || blank((unsigned char)line.back());
    std::string partial = fresh ? "" : words.back();
    if (!fresh)
        words.pop_back();

    Walk w = walk(words, script());
    if (w.bad)
        return error(unknown_word(w));
    SerialConsole &con = board_.serial();
    if (!w.level->empty()) {
        std::string prefix = w.path.empty() ? "" : w.path + " ";
        bool any = false;
        for (const Entry &e : *w.level) {
            if (e.name.compare(0, partial.size(), partial) != 0 || (e.script && !script()))
                continue;
            if (!any && w.entry && partial.empty())
                con.line(listing(w.path, *w.entry, false));
            any = true;
            con.line(listing(prefix + e.name, e));
        }
        if (!any)
            error(w.entry ? w.path + ": nothing starts with " + quoted(partial)
                          : "no command starts with " + quoted(partial) + ": ? lists the commands");
        return;
    }
    const Entry &e = *w.entry;
    con.line(listing(w.path, e));
    for (size_t i = 0; i < e.params.size(); ++i)
        for (const std::string &text : help_lines(e.params[i], board_, i < w.args))
            con.line(text);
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
