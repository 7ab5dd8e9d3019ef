/*
 * Plays a board script: boots a board, then takes the script line by line, each a console command
 * or one of the words `expect`, `expect-not` and `wait-for`. Console output gathers as raw bytes,
 * is split into lines that are both passed on and queued, and the expectations search that queue.
 * The board reports messages, panics and a leave through callbacks that only set flags, which the
 * steps test once the board or console returns. The first step that does not pass ends the run
 * with its status.
 */
#include "script.hpp"

#include "board.hpp"
#include "console.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace board {

namespace {

constexpr uint64_t DEFAULT_WITHIN = 60 * HZ;

// Strips `\r` too, so a script with CRLF line ends reads the same.
std::string trimmed(std::string_view text)
{
    size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos)
        return {};
    size_t end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(start, end - start + 1));
}

bool has(const std::string &line, const std::string &text) { return line.find(text) != std::string::npos; }

class Run {
public:
    // Keeps a reference: the options must outlive the run.
    explicit Run(const ScriptOptions &options) : o_(options) {}
    int go(std::istream &in);

private:
    int fail(int status, const std::string &why);
    void flush();
    int command(const std::string &line);
    int expect(const std::string &text, bool present);
    int wait_for(const std::string &args);

    const ScriptOptions &o_;
    std::unique_ptr<Board> board_;
    std::unique_ptr<KernelConsole> console_;
    std::string raw_;                  // console output not yet split into lines
    std::deque<std::string> pending_;  // output lines since the last command, not yet matched
    // Empty when no wait is on; the message callback tests this first, since an empty text would
    // match every message.
    std::string waiting_for_;
    bool seen_ = false, died_ = false, left_ = false;
    std::string panic_;
    unsigned line_ = 0;
};

int Run::fail(int status, const std::string &why)
{
    // Output the board already gave goes out ahead of the error line.
    flush();
    o_.err("board: " + o_.name + ":" + std::to_string(line_) + ": " + why + "\n");
    return status;
}

// Hands on whole lines only; a last piece without its newline stays in `raw_` until the rest
// arrives. With `a\nb` held, `a` is queued and `b` kept.
void Run::flush()
{
    size_t start = 0;
    for (size_t nl; (nl = raw_.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = raw_.substr(start, nl - start);
        o_.out(line + "\n");
        pending_.push_back(std::move(line));
    }
    raw_.erase(0, start);
}

int Run::command(const std::string &line)
{
    o_.out(std::string(PROMPT) + " " + line + "\n");
    // Expectations see only what follows the latest command; its echo is never queued.
    pending_.clear();
    bool ok = console_->command(line);
    flush();
    // Checked first: a stop abandons module code, which the kernel takes for
    // a failed self-check.
    if (o_.interrupted && o_.interrupted())
        return fail(SCRIPT_INTERRUPTED, "interrupted");
    if (died_)
        return fail(SCRIPT_BOARD_DIED, "the board died: kernel self-check failed: " + panic_);
    // The command's last line of output serves as the reason.
    if (!ok)
        return fail(SCRIPT_FAILED, pending_.empty() ? line + ": failed" : pending_.back());
    return SCRIPT_PASSED;
}

// With a, b, c queued, expecting b leaves c, so expecting a next fails. An `expect-not` searches
// what is left and uses up nothing.
int Run::expect(const std::string &text, bool present)
{
    if (text.empty())
        return fail(SCRIPT_FAILED, "say what to expect");
    auto at =
        std::find_if(pending_.begin(), pending_.end(), [&](const std::string &l) { return has(l, text); });
    if (present && at == pending_.end())
        return fail(SCRIPT_FAILED, "expected '" + text + "' in the output");
    if (!present && at != pending_.end())
        return fail(SCRIPT_FAILED, "did not expect '" + text + "' in the output: " + *at);
    // What is matched is used up: the next expectation looks further on.
    if (present)
        pending_.erase(pending_.begin(), at + 1);
    return SCRIPT_PASSED;
}

int Run::wait_for(const std::string &args)
{
    std::string text = args;
    uint64_t within = DEFAULT_WITHIN;
    // The last ` within ` splits off the limit, so the awaited text may hold that word itself.
    if (size_t at = args.rfind(" within "); at != std::string::npos) {
        std::string why;
        auto ticks = parse_time(trimmed(args.substr(at + 8)), MAX_ADVANCE, &why);
        if (!ticks)
            return fail(SCRIPT_FAILED, "wait-for: " + why);
        within = *ticks;
        text = trimmed(args.substr(0, at));
    }
    if (text.empty())
        return fail(SCRIPT_FAILED, "wait-for: say what to wait for");
    // Only messages from here on count; one given before the wait is not seen.
    pending_.clear();
    waiting_for_ = text;
    seen_ = false;
    const uint64_t start = board_->elapsed();
    // Event by event, so that the clock stops at the message.
    while (!seen_ && !died_) {
        if (o_.interrupted && o_.interrupted())
            return fail(SCRIPT_INTERRUPTED, "interrupted");
        uint64_t waited = board_->elapsed() - start;
        if (waited >= within)
            break;
        uint64_t step = within - waited;
        // With 100 ticks allowed and 40 gone, an event due in 25 gives a step of 25, one due in 90
        // a step of 60. At least 1, as a step of 0 would never use up the limit.
        if (auto due = board_->next_due())
            step = std::min(step, std::max<uint64_t>(*due, 1));
        board_->advance(step);
    }
    waiting_for_.clear();
    flush();
    if (died_)
        return fail(SCRIPT_BOARD_DIED, "the board died: kernel self-check failed: " + panic_);
    if (!seen_)
        return fail(SCRIPT_FAILED, "'" + text + "' not seen within " + seconds(within));
    // The lines up to the message are used up.
    auto at =
        std::find_if(pending_.begin(), pending_.end(), [&](const std::string &l) { return has(l, text); });
    // The message may match no queued line; then the whole queue goes.
    pending_.erase(pending_.begin(), at == pending_.end() ? at : at + 1);
    return SCRIPT_PASSED;
}

int Run::go(std::istream &in)
{
    bool booted = false;
    Options b;
    b.flavour = o_.flavour;
    b.module_dir = o_.module_dir;
    // The clock of a scripted run: still, but for what the script moves.
    b.real_ticks = [] { return uint64_t(0); };
    b.crlf = false;
    // `booted` is captured by reference: output given while the board is being built goes to the
    // errors, unless the boot is to be shown.
    b.console = [&](std::string_view bytes) {
        if (booted || o_.show_boot)
            raw_.append(bytes);
        else
            o_.err(bytes);
    };
    b.on_message = [this](const std::string &text) {
        if (!waiting_for_.empty() && has(text, waiting_for_))
            seen_ = true;
    };
    b.interrupted = o_.interrupted;
    b.on_panic = [this](const std::string &what) {
        // The first panic is the one reported; later ones do not replace it.
        if (!died_)
            panic_ = what;
        died_ = true;
    };
    board_ = std::make_unique<Board>(std::move(b));
    booted = true;
    flush();
    // Boot output, even when shown, satisfies no expectation.
    pending_.clear();
    ConsoleHooks hooks;
    hooks.interrupted = o_.interrupted;
    hooks.leave = [this] { left_ = true; };
    console_ = std::make_unique<KernelConsole>(*board_, hooks);
    if (died_)
        return fail(SCRIPT_BOARD_DIED, "the board died while booting: kernel self-check failed: " + panic_);

    std::string raw;
    while (!left_ && std::getline(in, raw)) {
        // Blank and comment lines count too, so the numbers match the script's.
        ++line_;
        if (o_.at_line)
            o_.at_line(line_);
        std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#')
            continue;
        std::string word = line.substr(0, line.find_first_of(" \t"));
        std::string rest = trimmed(std::string_view(line).substr(word.size()));
        int rc;
        if (word == "expect")
            rc = expect(rest, true);
        else if (word == "expect-not")
            rc = expect(rest, false);
        else if (word == "wait-for")
            rc = wait_for(rest);
        else
            rc = command(line);
        if (rc != SCRIPT_PASSED)
            return rc;
    }
    return SCRIPT_PASSED;
}

}  // namespace

int run_script(std::istream &in, const ScriptOptions &options)
{
    Run run(options);
    return run.go(in);
}

}  // namespace board
