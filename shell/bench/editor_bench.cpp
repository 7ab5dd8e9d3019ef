// Benchmark of the line editor: replays the fixed key script keys.txt into the
// console program in a pseudo-terminal (80x24, TERM=xterm, prompt "> "), one
// key per write, waiting after each key until the program waits for the next
// one, and prints per key:
//   - bytes written to the terminal,
//   - read() and write() system calls, and every other system call (strace),
//   - instructions (callgrind; a run with no keys subtracted);
// and the system calls of a line's end and the next line's start, beyond the
// exchange with the kernel console.
//
//   tarvex_editor_bench [--smoke] [KEYS]
//
// KEYS defaults to keys.txt beside this source. --smoke only replays the
// keys and checks the lines that come back. When what it needs is missing
// (the key script, FUSE) it exits 77, so that a test run skips it, or, where
// CI is set, fails with one line saying why.

#include "harness.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#ifndef KEYS_TXT
#error "KEYS_TXT: where the key script lies"
#endif

namespace {

using namespace harness;

constexpr int kSkip = 77;

// A run that lacks what it needs: skipped on a developer's machine, failed
// where CI is set, as every test that cannot run.
int cannot_run(const std::string &why)
{
    const char *ci = getenv("CI");
    if (ci && *ci) {
        fprintf(stderr, "tarvex_editor_bench: %s, and CI is set: a test that cannot run fails\n",
                why.c_str());
        return 1;
    }
    printf("skipped: %s\n", why.c_str());
    return kSkip;
}

struct Key {
    int index;
    std::string category;
    std::string bytes;
};

struct Script {
    std::vector<Key> keys;
    std::string end;                 // sent after the measured keys
    std::vector<std::string> lines;  // the lines the program must return
};

std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'e')
            out += '\x1b';
        else if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < s.size()) {
            out += (char)std::stoi(s.substr(i + 1, 2), nullptr, 16);
            i += 2;
        } else
            out += c;
    }
    return out;
}

std::vector<std::string> split(const std::string &s, const std::string &sep)
{
    std::vector<std::string> parts;
    size_t at = 0, next;
    while ((next = s.find(sep, at)) != std::string::npos) {
        parts.push_back(s.substr(at, next - at));
        at = next + sep.size();
    }
    parts.push_back(s.substr(at));
    return parts;
}

std::string trim(std::string s)
{
    s.erase(0, s.find_first_not_of(" \t"));
    s.erase(s.find_last_not_of(" \t\r") + 1);
    return s;
}

// K lines: "K <index> <step> <category> <bytes>", tab separated; END: the
// closing key. The header names the lines that must come back:
//   "#   one | two | <L3 below> | ..." and "#   L3 = ...".
std::optional<Script> parse(const std::string &path, std::string &why)
{
    std::ifstream f(path);
    if (!f) {
        why = "cannot read " + path;
        return std::nullopt;
    }
    Script s;
    std::string line, returned;
    std::map<std::string, std::string> named;
    bool next_is_lines = false;
    while (std::getline(f, line)) {
        if (line.rfind("K\t", 0) == 0) {
            auto p = split(line, "\t");
            if (p.size() < 5) {
                why = "bad key line: " + line;
                return std::nullopt;
            }
            s.keys.push_back({std::stoi(p[1]), p[3], unescape(p[4])});
        } else if (line.rfind("END\t", 0) == 0) {
            s.end = unescape(line.substr(4));
        } else if (line.rfind("#", 0) == 0) {
            std::string text = trim(line.substr(1));
            if (next_is_lines) {
                returned = text;
                next_is_lines = false;
            }
            if (text.rfind("Lines the program must return", 0) == 0)
                next_is_lines = true;
            auto eq = text.find(" = ");
            if (eq != std::string::npos && eq < 8 && text.find(' ') == eq)
                named[text.substr(0, eq)] = text.substr(eq + 3);
        }
    }
    for (std::string l : split(returned, "|")) {
        l = trim(l);
        if (l.size() > 2 && l.front() == '<' && l.back() == '>') {
            std::string name = split(l.substr(1), " ")[0];
            if (!named.count(name)) {
                why = "the header does not give " + name;
                return std::nullopt;
            }
            l = named[name];
        }
        s.lines.push_back(l);
    }
    if (s.keys.empty() || returned.empty()) {
        why = "no keys or no expected lines in " + path;
        return std::nullopt;
    }
    return s;
}

std::optional<std::string> find_tool(const std::string &name)
{
    for (const std::string &dir : split(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin", ":")) {
        std::string p = dir + "/" + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return std::nullopt;
}

struct Replay {
    bool ok = false;
    std::string why;
    std::vector<size_t> terminal_bytes;  // per key, as the terminal received them
    std::vector<std::string> requests;
};

// Runs `argv` (the program, or a tool around it) in the terminal against the
// scripted kernel console, sends the keys one at a time, then the closing key,
// and closes the terminal.
Replay replay(const Script &script, std::vector<std::string> argv, std::string watch_child, bool with_keys)
{
    Replay r;
    TempDir dir;
    ScriptedKcmd kcmd(dir.path());  // replies ">": the prompt "> "
    if (!kcmd.ok()) {
        r.why = "the scripted kernel console: " + kcmd.error();
        return r;
    }
    PtyProgram::Options o;
    o.argv = std::move(argv);
    o.cwd = dir.path();
    o.cols = 80;
    o.rows = 24;
    o.ignore_sighup = true;  // closing the terminal is end of input
    o.watch_child = std::move(watch_child);
    PtyProgram p(o);
    if (!p.wait_idle()) {
        r.why = "the program did not reach its first prompt; it wrote: " + visible(p.take());
        return r;
    }
    p.take();
    if (with_keys) {
        for (const Key &k : script.keys) {
            p.send(k.bytes);
            if (!p.wait_idle()) {
                r.why = "the program did not settle after key " + std::to_string(k.index);
                return r;
            }
            r.terminal_bytes.push_back(p.take().size());
        }
    }
    p.send(script.end);
    p.wait_idle();
    p.hang_up();
    if (p.wait_exit() < 0) {
        r.why = "the program did not end";
        return r;
    }
    r.requests = kcmd.requests();
    r.ok = true;
    return r;
}

bool check_lines(const Script &script, const Replay &r)
{
    std::vector<std::string> expected = {std::string("\n\0", 2)};
    for (const std::string &l : script.lines)
        expected.push_back(l + "\n");
    if (r.requests == expected)
        return true;
    fprintf(stderr, "lines that came back:\n");
    for (const std::string &q : r.requests)
        fprintf(stderr, "  %s\n", visible(q).c_str());
    fprintf(stderr, "expected:\n");
    for (const std::string &q : expected)
        fprintf(stderr, "  %s\n", visible(q).c_str());
    return false;
}

// ---------------------------------------------------------------------------
// System calls per key, from an strace log of the replay. Each read of one
// byte from standard input belongs to the key that byte is part of; every
// call after it, up to the next such read, belongs to that key too.

struct Calls {
    long term_reads = 0, chan_reads = 0, term_writes = 0, chan_writes = 0, other = 0;
    long term_bytes = 0;  // bytes the program wrote to the terminal
    std::map<std::string, long> others;
};

std::optional<std::vector<Calls>> count_calls(const Script &script, const std::string &log_path,
                                              std::string &why)
{
    std::vector<int> owner;  // input byte -> key
    for (size_t k = 0; k < script.keys.size(); k++)
        for (size_t b = 0; b < script.keys[k].bytes.size(); b++)
            owner.push_back((int)k);
    std::vector<Calls> per_key(script.keys.size() + 2);  // + start-up, + the end
    auto slot = [&](int key) -> Calls & { return per_key[key + 1]; };
    const int kStart = -1, kEnd = (int)script.keys.size();

    std::ifstream f(log_path);
    if (!f) {
        why = "no strace log";
        return std::nullopt;
    }
    std::string line;
    int current = kStart;
    size_t consumed = 0;
    while (std::getline(f, line)) {
        if (line.rfind("---", 0) == 0 || line.rfind("+++", 0) == 0)
            continue;
        auto paren = line.find('(');
        if (paren == std::string::npos)
            continue;
        std::string name = line.substr(0, paren);
        std::string fd = line.substr(paren + 1, line.find_first_of(",)", paren) - paren - 1);
        auto eq = line.rfind(" = ");
        long result = eq == std::string::npos ? -1 : strtol(line.c_str() + eq + 3, nullptr, 10);
        if (name == "read" && fd == "0") {
            if (result == 1)
                current = consumed < owner.size() ? owner[consumed] : kEnd;
            else if (result <= 0 && line.find("ERESTART") == std::string::npos)
                current = kEnd;
            consumed += result > 0 ? result : 0;
            slot(current).term_reads++;
        } else if (name == "read") {
            slot(current).chan_reads++;
        } else if (name == "write" && fd == "1") {
            slot(current).term_writes++;
            slot(current).term_bytes += result > 0 ? result : 0;
        } else if (name == "write") {
            slot(current).chan_writes++;
        } else {
            slot(current).other++;
            slot(current).others[name]++;
        }
    }
    return per_key;
}

// ---------------------------------------------------------------------------

std::optional<long long> callgrind_instructions(const std::string &out_file)
{
    std::ifstream f(out_file);
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
            return std::stoll(line.substr(line.find(':') + 1));
    }
    return std::nullopt;
}

std::optional<long long> instructions_of_run(const Script &script, const std::string &valgrind,
                                             bool with_keys, std::string &why)
{
    TempDir out;
    std::string file = out.path() + "/callgrind.out", log = out.path() + "/valgrind.log";
    Replay r = replay(
        script,
        {valgrind, "--tool=callgrind", "--callgrind-out-file=" + file, "--log-file=" + log, program_path()},
        "", with_keys);
    if (!r.ok) {
        why = r.why;
        return std::nullopt;
    }
    auto n = callgrind_instructions(file);
    if (!n)
        why = "no totals in the callgrind output";
    return n;
}

double per(double total, size_t keys) { return keys ? total / (double)keys : 0; }

}  // namespace

int main(int argc, char **argv)
{
    bool smoke = false;
    std::string keys_path = KEYS_TXT;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--smoke")
            smoke = true;
        else
            keys_path = a;
    }
    if (access(keys_path.c_str(), R_OK) != 0)
        return cannot_run("no key script at " + keys_path);
    if (!have_fuse())
        return cannot_run("/dev/fuse is not available");
    std::string why;
    auto script = parse(keys_path, why);
    if (!script) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    const size_t n = script->keys.size();

    // The plain run: what the terminal receives, and the lines that come back.
    Replay plain = replay(*script, {program_path()}, "", true);
    if (!plain.ok) {
        fprintf(stderr, "replay: %s\n", plain.why.c_str());
        return 1;
    }
    if (!check_lines(*script, plain))
        return 1;
    if (smoke) {
        printf("%zu keys replayed; the %zu lines came back:\n", n, script->lines.size());
        for (const std::string &l : script->lines)
            printf("  %s\n", l.c_str());
        return 0;
    }

    size_t received = 0;
    for (size_t b : plain.terminal_bytes)
        received += b;

    std::optional<std::vector<Calls>> calls;
    if (auto strace = find_tool("strace")) {
        TempDir out;
        std::string log = out.path() + "/strace.log";
        Replay traced =
            replay(*script, {*strace, "-qq", "-o", log, "--", program_path()}, program_path(), true);
        if (traced.ok && check_lines(*script, traced))
            calls = count_calls(*script, log, why);
        else
            why = traced.why;
        if (!calls)
            fprintf(stderr, "system calls not counted: %s\n", why.c_str());
    }

    std::optional<long long> ins_keys, ins_none;
    if (auto valgrind = find_tool("valgrind")) {
        ins_keys = instructions_of_run(*script, *valgrind, true, why);
        if (ins_keys)
            ins_none = instructions_of_run(*script, *valgrind, false, why);
        if (!ins_keys || !ins_none)
            fprintf(stderr, "instructions not counted: %s\n", why.c_str());
    }

    printf("keys: %zu from %s; terminal 80x24, TERM=xterm, prompt \"> \"\n", n, keys_path.c_str());

    Calls all;
    if (calls) {
        for (size_t k = 0; k < n; k++) {
            const Calls &c = (*calls)[k + 1];
            all.term_reads += c.term_reads;
            all.chan_reads += c.chan_reads;
            all.term_writes += c.term_writes;
            all.chan_writes += c.chan_writes;
            all.other += c.other;
            all.term_bytes += c.term_bytes;
            for (auto &[name, count] : c.others)
                all.others[name] += count;
        }
        printf("bytes written to the terminal per key: %.2f (%.2f as received, newlines as CR LF)\n",
               per(all.term_bytes, n), per(received, n));
        printf("read() calls per key:                  %.3f (terminal %.3f, console channel %.3f)\n",
               per(all.term_reads + all.chan_reads, n), per(all.term_reads, n), per(all.chan_reads, n));
        printf("write() calls per key:                 %.3f (terminal %.3f, console channel %.3f)\n",
               per(all.term_writes + all.chan_writes, n), per(all.term_writes, n), per(all.chan_writes, n));
        std::string names;
        for (auto &[name, count] : all.others)
            names += " " + name + " " + std::to_string(count);
        printf("other system calls per key:            %.3f (%s )\n", per(all.other, n), names.c_str());
    } else {
        printf("bytes written to the terminal per key: %.2f as received (strace missing: no call counts)\n",
               per(received, n));
    }
    if (ins_keys && ins_none)
        printf("instructions per key:                  %.0f (callgrind: %lld with the keys, %lld without)\n",
               per((double)(*ins_keys - *ins_none), n), *ins_keys, *ins_none);
    else
        printf("instructions per key:                  not measured (valgrind missing or failed)\n");

    if (calls) {
        // Per line, beyond the exchange: every call that Enter brings but the
        // key's read, the echo and the line's write and reply on the channel;
        // that is, the end of one line and the start of the next. The first
        // line's also holds what the C library does once (the heap's first
        // growth, for the history's first copy): shown apart.
        std::vector<const Calls *> ends;
        for (size_t k = 0; k < n; k++)
            if (script->keys[k].category == "enter")
                ends.push_back(&(*calls)[k + 1]);
        auto kinds = [](const std::map<std::string, long> &others, double lines) {
            std::string out;
            for (auto &[name, count] : others) {
                char one[64];
                snprintf(one, sizeof one, " %s %.2f", name.c_str(), count / lines);
                out += one;
            }
            return out;
        };
        if (!ends.empty()) {
            Calls later;
            for (size_t i = 1; i < ends.size(); i++) {
                later.other += ends[i]->other;
                for (auto &[name, count] : ends[i]->others)
                    later.others[name] += count;
            }
            double rest = double(ends.size() - 1);
            printf("system calls per line beyond the exchange: %.2f (%zu lines after the first:%s ); "
                   "the first line's: %ld (%s )\n",
                   rest > 0 ? later.other / rest : 0.0, ends.size() - 1,
                   rest > 0 ? kinds(later.others, rest).c_str() : "", ends[0]->other,
                   kinds(ends[0]->others, 1).c_str());
        }
    }

    if (calls) {
        // By kind of key: the editing keys, and Enter, which also restores the
        // terminal and exchanges the line with the kernel console.
        std::map<std::string, std::pair<size_t, Calls>> by;
        for (size_t k = 0; k < n; k++) {
            auto &[count, c] = by[script->keys[k].category];
            const Calls &x = (*calls)[k + 1];
            count++;
            c.term_reads += x.term_reads + x.chan_reads;
            c.term_writes += x.term_writes + x.chan_writes;
            c.other += x.other;
            c.term_bytes += x.term_bytes;
        }
        printf("\n%-12s %5s %10s %8s %8s %8s\n", "kind", "keys", "bytes/key", "reads", "writes", "other");
        for (auto &[cat, entry] : by) {
            auto &[count, c] = entry;
            printf("%-12s %5zu %10.2f %8.2f %8.2f %8.2f\n", cat.c_str(), count, per(c.term_bytes, count),
                   per(c.term_reads, count), per(c.term_writes, count), per(c.other, count));
        }
    }
    return 0;
}
