// The lines of scripted runs that are no console command: expectations on
// what the console showed, waiting for a line, a command that must fail.
#include "commands.hpp"

namespace board {

namespace {

void expect(Call &c, bool present)
{
    Transcript &t = *c.hooks.transcript;
    const std::string &text = c[0].word;
    if (text.empty())
        return c.refuse("say what to expect");
    t.flush();
    auto at = t.find(text);
    if (present && !at)
        return c.refuse("expected " + quoted(text) + " in the output");
    if (!present && at)
        return c.refuse("did not expect " + quoted(text) + " in the output: " + t.line(*at));
    // Lines before the one matched are used up: the next expectation looks
    // from it on.
    if (at)
        t.use_up_to(*at);
}

void cmd_expect(Call &c) { expect(c, true); }

void cmd_expect_not(Call &c) { expect(c, false); }

Entry expect_row()
{
    return {.name = "expect",
            .params = {{.kind = Kind::Text, .name = "TEXT"}},
            .help = "a line shown since the last command (not used up) contains TEXT",
            .run = cmd_expect,
            .script = true,
            .check = true};
}

Entry expect_not_row()
{
    return {.name = "expect-not",
            .params = {{.kind = Kind::Text, .name = "TEXT"}},
            .help = "no such line contains TEXT",
            .run = cmd_expect_not,
            .script = true,
            .check = true};
}

}  // namespace

size_t within_at(const std::string &text)
{
    constexpr std::string_view word = "within";
    for (size_t from = std::string::npos, at; (at = text.rfind(word, from)) != std::string::npos;
         from = at - 1) {
        const size_t end = at + word.size();
        if ((at == 0 || blank((unsigned char)text[at - 1])) && end < text.size() &&
            blank((unsigned char)text[end]))
            return at;
        if (at == 0)
            break;
    }
    return std::string::npos;
}

namespace {

void cmd_wait_for(Call &c)
{
    Transcript &t = *c.hooks.transcript;
    std::string text = c[0].word;
    Ticks within = WAIT_FOR_WITHIN;
    // The time is one word, and may have a comment after it as a command's
    // last word may; the TEXT before it keeps its `#`s.
    if (size_t at = within_at(text); at != std::string::npos) {
        std::string_view time = trimmed(std::string_view(text).substr(at + 6));
        for (size_t i = 1; i < time.size(); ++i)
            if (time[i] == '#' && blank((unsigned char)time[i - 1])) {
                time = trimmed(time.substr(0, i));
                break;
            }
        std::string why;
        auto ticks = parse_time(time, MAX_ADVANCE, &why);
        if (!ticks) {
            // As `advance 10 s` is told: a time is one word.
            const std::vector<std::string> words = split_words(time);
            if (words.size() == 2 && parse_time(words[0] + words[1], MAX_ADVANCE, nullptr))
                why = "not a time: " + quoted(time) + " (a time is one word: " + words[0] + words[1] + ")";
            return c.refuse("wait-for: " + why);
        }
        within = *ticks;
        text = std::string(trimmed(std::string_view(text).substr(0, at)));
    }
    if (text.empty())
        return c.refuse("wait-for: say what to wait for");
    // Only what comes from now on: what the last command showed is done with.
    t.flush();
    t.clear();
    std::optional<size_t> seen;
    size_t searched = 0;  // lines already looked at: each step looks at the new ones only
    auto met = [&] {
        t.flush();
        seen = t.find(text, searched);
        searched = t.size();
        return seen || t.died;
    };
    Ticks done;
    ClockEnd end = run_clock(c, within, done, met);
    // A stop or a death: the run says which.
    if (end == ClockEnd::Interrupted || t.died) {
        c.failed = true;
        return;
    }
    if (!seen)
        return c.refuse(quoted(text) + " not seen within " + seconds(within));
    t.use_up_to(*seen);
}

// The time is read off the end of the text (cmd_wait_for).
Entry wait_for_row()
{
    return {.name = "wait-for",
            .params = {{.kind = Kind::Text, .name = "TEXT [within <time>]"}},
            .help = "run the clock until a line shown contains TEXT (within " +
                    std::to_string(WAIT_FOR_WITHIN.count() / HZ) + " s)",
            .run = cmd_wait_for,
            .script = true,
            .check = true};
}

void cmd_fails(Call &c)
{
    std::vector<std::string> words = split_words(c[0].word);
    if (words.empty())
        return c.refuse("fails: say which command must fail");
    const Entry *e = find(command_table(), words[0], true);
    if (e && e->check)
        return c.refuse("fails: " + words[0] + " is a check, not a command: checks cannot be wrapped");
    if (!e || e->script)
        return c.refuse("fails: unknown command " + quoted(words[0]));
    // Only the board's refusal meets it: a line that never ran (a typo) or
    // a trace that lost what the command wrote is the script's own failure.
    if (c.console.command(c[0].word))
        c.refuse("expected " + quoted(c[0].word) + " to fail");
    else if (!c.console.malformed().empty())
        c.refuse("fails: the line does not run as written: " + c.console.malformed());
    else if (!c.console.lost().empty())
        c.refuse(c.console.lost());
}

Entry fails_row()
{
    return {.name = "fails",
            .params = {{.kind = Kind::Text, .name = "COMMAND"}},
            .help = "run COMMAND, which must fail; the script goes on",
            .run = cmd_fails,
            .script = true};
}

}  // namespace

std::vector<Entry> script_rows() { return {expect_row(), expect_not_row(), wait_for_row(), fails_row()}; }

}  // namespace board
