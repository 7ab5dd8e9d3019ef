/*
 * Fits the words typed after a command to its parameters and turns them into values. assign()
 * comes first and makes one Value per Param, at the same index; read() then relies on that pairing
 * to convert the words that were given. When the words do not fit, time_split_in_two() runs
 * assign() again on joined neighbours to find a likely slip. Completion and help work from a
 * single Param and the board's present state, without any values.
 */
#include "params.hpp"

#include "time.hpp"
#include "words.hpp"

#include <algorithm>

namespace board {

std::string shown(const Param &p) { return p.optional ? "[" + p.name + "]" : p.name; }

std::string shown(const std::vector<Param> &params)
{
    std::vector<std::string> names;
    for (const Param &p : params)
        names.push_back(shown(p));
    return join(names, " ");
}

bool assign(const std::vector<Param> &params, const std::vector<std::string> &words, std::string_view rest,
            std::vector<Value> &values)
{
    // Starts from one blank Value per parameter, so nothing of an earlier line is left and an
    // omitted optional one keeps given == false.
    values.assign(params.size(), {});
    size_t next = 0;
    for (size_t i = 0; i < params.size(); ++i) {
        const Param &p = params[i];
        Value &v = values[i];
        // A Text takes `rest` and counts all words as used, so a parameter after it would find
        // none. An empty text still fits, but is not marked as given.
        if (p.kind == Kind::Text) {
            v.word = std::string(rest);
            v.given = !v.word.empty();
            next = words.size();
        } else if (next < words.size() && (p.kind != Kind::Flag || words[next] == p.name)) {
            v.word = words[next++];
            v.given = true;
        } else if (!p.optional) {
            return false;
        }
    }
    // A word left over is as much a misfit as one too few.
    return next == words.size();
}

std::string time_split_in_two(const std::vector<Param> &params, const std::vector<std::string> &words)
{
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        std::vector<std::string> joined(words);
        joined[i] += joined[i + 1];
        joined.erase(joined.begin() + long(i) + 1);
        std::vector<Value> values;
        if (!assign(params, joined, {}, values))
            continue;
        // The joined word must have landed in a Time parameter and read within its limit;
        // otherwise two neighbours that merely fit some other kind would be offered as a time.
        for (size_t p = 0; p < params.size(); ++p)
            if (params[p].kind == Kind::Time && values[p].given && values[p].word == joined[i] &&
                parse_time(joined[i], params[p].most, nullptr))
                return joined[i];
    }
    return {};
}

namespace {

// A name of the parameter for messages: "<lines>" is "lines".
std::string noun(const Param &p)
{
    std::string n = p.name;
    n.erase(std::remove_if(n.begin(), n.end(), [](char c) { return c == '<' || c == '>'; }), n.end());
    return n;
}

bool read(const Param &p, Value &v, std::string *why)
{
    switch (p.kind) {
    case Kind::Time:
        if (auto ticks = parse_time(v.word, p.most, why)) {
            v.ticks = *ticks;
            return true;
        }
        return false;
    case Kind::Count: {
        const std::string &n = v.word;
        // Seven digits at most, so the largest count is 9999999 and std::stoul can neither throw
        // nor overflow. A sign, a blank or an empty word is refused too.
        if (n.empty() || n.size() > 7 ||
            !std::all_of(n.begin(), n.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
            *why = "not a count of " + noun(p) + ": " + quoted(n);
            return false;
        }
        v.number = std::stoul(n);
        return true;
    }
    case Kind::Flag:
    case Kind::Module:  // the board says which modules it has
    case Kind::File:
    case Kind::Text:
        return true;
    }
    return false;
}

}  // namespace

bool read(const std::vector<Param> &params, std::vector<Value> &values, std::string *why)
{
    // Values not given are skipped and keep their defaults, so a command has to look at `given`
    // first. `why` must not be null: the Count case writes through it unchecked.
    for (size_t i = 0; i < params.size(); ++i)
        if (values[i].given && !read(params[i], values[i], why))
            return false;
    return true;
}

// `typed` only decides whether a flag is offered; the module names come back whole, not narrowed
// to those that begin with it.
std::vector<std::string> completions(const Param &p, Board &board, std::string_view typed)
{
    switch (p.kind) {
    case Kind::Flag:
        // Only once begun: the flag is optional, and TAB after a blank would
        // otherwise put it in for the operator.
        if (typed.empty())
            break;
        return {p.name};
    case Kind::Module:
        return p.choices ? p.choices(board) : std::vector<std::string>{};
    case Kind::Time:
    case Kind::Count:
    case Kind::Text:
    // The files are this machine's, named as the operator likes: the
    // console offers only the board's own words.
    case Kind::File:
        break;
    }
    return {};
}

std::vector<std::string> help_lines(const Param &p, Board &board, bool typed)
{
    switch (p.kind) {
    case Kind::Time:
        return {"  " + std::string(TIME_HELP)};
    case Kind::Module:
        // Once the word is on the line, the list of names is of no more use.
        if (typed || !p.choices)
            break;
        if (auto names = p.choices(board); !names.empty())
            return {"  " + p.name + ": " + join(names, " ")};
        return {"  " + p.name + ": (none now)"};
    case Kind::Flag:
    case Kind::Count:
    case Kind::File:
    case Kind::Text:
        break;
    }
    return {};
}

}  // namespace board
