/*
 * Builds the console's command table and works out what a typed line means against it. The words
 * of a line go through walk(), which goes down one level for each matched name and counts the
 * words after that as arguments. Completion and help first split off the word still being typed,
 * then use the Walk to choose between entry names and parameter values. Walk and Command hold
 * pointers into the table they were given, so it has to outlive them unchanged.
 */
#include "command_table.hpp"

#include "commands.hpp"

#include <cstdio>

namespace board {

const std::vector<Entry> &command_table()
{
    // Built once, on the first call, and const from then on, so pointers to its entries stay good.
    // The console's rows go in first and so win over a script row of the same name in find().
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> all = console_rows();
        for (Entry &e : script_rows())
            all.push_back(std::move(e));
        return all;
    }();
    return entries;
}

const Entry *find(const std::vector<Entry> &level, std::string_view name, bool script)
{
    for (const Entry &e : level)
        if (e.name == name && (script || !e.script))
            return &e;
    return nullptr;
}

std::string usage(const std::string &path, const Entry &e, bool subs)
{
    std::string params = shown(e.params);
    // Subcommand names take the place of the parameters; the brackets mark them as optional when
    // the entry also runs by itself.
    if (subs && !e.sub.empty()) {
        std::vector<std::string> names;
        for (const Entry &s : e.sub)
            names.push_back(s.name);
        params = join(names, "|");
        if (e.run)
            params = "[" + params + "]";
    }
    return params.empty() ? path : path + " " + params;
}

std::string listing(const std::string &path, const Entry &e, bool subs)
{
    char text[160];
    // A usage longer than 28 characters pushes its help to the right, and snprintf cuts the whole
    // at 159 characters.
    std::snprintf(text, sizeof text, "  %-28s %s", usage(path, e, subs).c_str(), e.help.c_str());
    return text;
}

Walk walk(const std::vector<std::string> &words, bool script, const std::vector<Entry> &table)
{
    Walk w;
    w.level = &table;
    for (const std::string &word : words) {
        // An entry without subcommands leaves an empty level, so what follows it counts as
        // arguments: "button hold 5" matches two entries and ends with args at 1. Whether that is
        // too many is left to the caller.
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

std::vector<std::string> names_of(const std::vector<Entry> &level, bool script)
{
    std::vector<std::string> names;
    for (const Entry &e : level)
        if (script || !e.script)
            names.push_back(e.name);
    return names;
}

std::string unknown_word(const Walk &w)
{
    if (!w.entry)
        return "unknown command " + quoted(w.unknown) + ": ? lists the commands";
    return w.path + ": unknown " + quoted(w.unknown) + ": one of " + join(names_of(w.entry->sub), ", ");
}

namespace {

// The words before the one being typed, and that word (empty after a blank).
struct Typed {
    std::vector<std::string> words;
    std::string partial;
};

Typed typed_of(std::string_view line)
{
    Typed t{split_words(line), {}};
    // A blank at the end finishes the last word: "button " gives the word "button" and an empty
    // partial, while "button" is itself the partial.
    bool fresh = line.empty() || blank((unsigned char)line.back());
    if (!fresh) {
        t.partial = t.words.back();
        t.words.pop_back();
    }
    return t;
}

}  // namespace

Completion complete_line(std::string_view line, Board &board, bool script, const std::vector<Entry> &table)
{
    const Typed t = typed_of(line);
    const std::string &partial = t.partial;
    std::string text(line);

    Walk w = walk(t.words, script, table);
    std::vector<std::string> candidates;
    // The partial word was kept out of the walk, so args is also the index of the parameter being
    // typed. Past the last parameter there are no candidates, which ends in the bell.
    if (!w.bad && !w.level->empty())
        candidates = names_of(*w.level, script);
    else if (!w.bad && w.entry && w.args < w.entry->params.size())
        candidates = completions(w.entry->params[w.args], board, partial);

    std::vector<std::string> fit;
    for (const std::string &c : candidates)
        if (c.compare(0, partial.size(), partial) == 0)
            fit.push_back(c);
    if (fit.empty())
        return {text, {}, true};
    std::string head = text.substr(0, text.size() - partial.size());
    if (fit.size() == 1)
        return {head + fit[0] + " ", {}};
    // Cut down to what all the fits share: "on" and "off" after a typed "o" leave "o", which adds
    // nothing, so both are listed.
    std::string common = fit[0];
    for (const std::string &c : fit) {
        size_t n = 0;
        while (n < common.size() && n < c.size() && common[n] == c[n])
            ++n;
        common.resize(n);
    }
    if (common.size() > partial.size())
        return {head + common, {}};
    return {text, fit};
}

Help help_for(std::string_view line, Board &board, bool script, const std::vector<Entry> &table)
{
    const Typed t = typed_of(line);
    const std::string &partial = t.partial;

    Walk w = walk(t.words, script, table);
    if (w.bad)
        return {{}, unknown_word(w)};
    Help h;
    if (!w.level->empty()) {
        std::string prefix = w.path.empty() ? "" : w.path + " ";
        for (const Entry &e : *w.level) {
            if (e.name.compare(0, partial.size(), partial) != 0 || (e.script && !script))
                continue;
            // After a finished group name the group's own line heads the list, added with the
            // first entry shown; its subcommands are left out because they follow.
            if (h.lines.empty() && w.entry && partial.empty())
                h.lines.push_back(listing(w.path, *w.entry, false));
            h.lines.push_back(listing(prefix + e.name, e));
        }
        if (h.lines.empty())
            h.error = w.entry ? w.path + ": nothing starts with " + quoted(partial)
                              : "no command starts with " + quoted(partial) + ": ? lists the commands";
        return h;
    }
    const Entry &e = *w.entry;
    h.lines.push_back(listing(w.path, e));
    for (size_t i = 0; i < e.params.size(); ++i)
        for (std::string &text : help_lines(e.params[i], board, i < w.args))
            h.lines.push_back(std::move(text));
    return h;
}

namespace {

// The commands of `level` and of every level under it, depth first: an
// entry that runs before its subcommands.
void add_commands(const std::vector<Entry> &level, const std::string &prefix, bool script,
                  std::vector<Command> &all)
{
    for (const Entry &e : level) {
        // Skipping a script entry also leaves out everything under it.
        if (e.script && !script)
            continue;
        const std::string path = prefix + e.name;
        if (e.run)
            all.push_back({path, &e});
        add_commands(e.sub, path + " ", script, all);
    }
}

}  // namespace

std::vector<Command> commands(bool script, const std::vector<Entry> &table)
{
    std::vector<Command> all;
    add_commands(table, "", script, all);
    return all;
}

std::vector<std::string> command_paths(bool script, const std::vector<Entry> &table)
{
    std::vector<std::string> paths;
    // Subcommands that run have paths of their own here, so the parent's usage leaves them out.
    for (const Command &c : commands(script, table))
        paths.push_back(usage(c.path, *c.entry, false));
    return paths;
}

}  // namespace board
