#include "script.hpp"

#include "console/commands.hpp"
#include "console/session.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace board {

namespace {

// A command line without its comment (a '#' after a blank); a blank is what
// the console splits words on.
std::string without_comment(std::string_view line)
{
    for (size_t i = 1; i < line.size(); ++i)
        if (line[i] == '#' && blank((unsigned char)line[i - 1])) {
            line = line.substr(0, i);
            break;
        }
    return std::string(trimmed(line));
}

// A line as its echo shows it: a line too long to run (a megabyte of a
// generated script) is shown by its start and its length, not whole.
std::string echoed(std::string_view line)
{
    constexpr size_t SHOWN = 80;
    if (line.size() <= MAX_REQUEST)
        return printable(line);
    return printable(line.substr(0, SHOWN)) + "... (" + std::to_string(line.size()) + " bytes)";
}

}  // namespace

ScriptBoard::ScriptBoard(const ScriptOptions &options)
    : o_(&options), transcript_(blank_transcript()), powered_on_(std::chrono::steady_clock::now())
{
    SessionOptions s;
    s.board.modules = options.modules;
    s.board.on_power_on = options.on_power_on;
    // No real clock: the clock moves only when the script moves it.
    s.board.crlf = false;
    // Between runs the board does nothing: what it says then is dropped.
    s.board.console = [this](std::string_view bytes) {
        if (!o_)
            return;
        if (booted_ || o_->show_boot)
            transcript_.take(bytes);
        else
            o_->err(bytes);
    };
    s.board.on_panic = [this](const std::string &what) {
        if (!o_)
            return;
        if (!transcript_.died)
            transcript_.panic = what;
        transcript_.died = true;
    };
    s.hooks.interrupted = [this] { return stop_signal() != 0 || timed_out(); };
    s.hooks.leave = [this] { left_ = true; };
    s.hooks.transcript = &transcript_;
    s.hooks.progress = [this](Ticks done, Ticks total) {
        if (!o_ || !o_->show_progress)
            return;
        auto now = std::chrono::steady_clock::now();
        if (now - shown_ < std::chrono::seconds(1))
            return;
        shown_ = now;
        o_->err("board: " + o_->name + ":" + std::to_string(line_) + ": clock moved " + seconds(done) +
                " of " + seconds(total) + "\n");
    };
    session_ = std::make_unique<Session>(std::move(s));
    booted_ = true;
    transcript_.flush();
    transcript_.clear();
    o_ = nullptr;
}

ScriptBoard::~ScriptBoard() = default;

Transcript ScriptBoard::blank_transcript()
{
    return Transcript([this](std::string_view bytes) {
        if (o_)
            o_->out(bytes);
    });
}

int ScriptBoard::fail(int status, const std::string &why)
{
    transcript_.flush();
    // Before the first line (the boot) there is no line to name.
    o_->err("board: " + (line_ ? o_->name + ":" + std::to_string(line_) + ": " : "") + why + "\n");
    return status;
}

int ScriptBoard::ended(std::string *why) const
{
    if (int sig = stop_signal()) {
        *why = std::string("interrupted by SIG") + sigabbrev_np(sig);
        return SCRIPT_INTERRUPTED + sig;
    }
    if (timed_out()) {
        *why = "timed out after " + seconds(o_->timeout);
        return SCRIPT_TIMED_OUT;
    }
    return SCRIPT_PASSED;
}

int ScriptBoard::line(const std::string &text)
{
    KernelConsole &console = session_->console();
    std::string why;
    if (int rc = ended(&why))
        return fail(rc, why);
    // A command is echoed behind the prompt, escaped as every message of the
    // board (a script's bytes never drive the terminal showing the run);
    // what it shows is matched from then on. A check looks at what was shown.
    if (!console.check(text)) {
        transcript_.flush();
        o_->out(std::string(PROMPT) + " " + echoed(text) + "\n");
        transcript_.clear();
    }
    bool ok = console.command(text);
    transcript_.flush();
    if (!left_)
        ++ran_;
    // A stop first: it abandons module code, which the kernel takes for a
    // failed self-check.
    if (int rc = ended(&why))
        return fail(rc, why);
    if (transcript_.died)
        return fail(SCRIPT_BOARD_DIED, "the board died: kernel self-check failed: " + transcript_.panic);
    if (const std::string &failure = session_->board().boot_failure(); !failure.empty())
        return fail(SCRIPT_BOARD_DIED,
                    "the board died at boot " + std::to_string(session_->board().boots()) + ": " + failure);
    if (std::string lost_why = lost(); !lost_why.empty())
        return fail(SCRIPT_FAILED, lost_why);
    if (!ok) {
        const std::string &said = transcript_.last_line();
        return fail(SCRIPT_FAILED, !console.why().empty() ? console.why()
                                   : !said.empty()        ? said
                                                          : text + ": failed");
    }
    return SCRIPT_PASSED;
}

int ScriptBoard::run(std::istream &in, const ScriptOptions &options)
{
    o_ = &options;
    left_ = false;
    line_ = 0;
    ran_ = 0;
    shown_ = std::chrono::steady_clock::now();
    deadline_.reset();
    if (options.timeout != Ticks())
        deadline_ = (runs_ == 0 ? powered_on_ : shown_) +
                    std::chrono::milliseconds(options.timeout.count() * (1000 / HZ));
    ++runs_;
    int rc = SCRIPT_PASSED;
    std::string why;
    if (transcript_.died) {
        rc = fail(SCRIPT_BOARD_DIED,
                  "the board died while booting: kernel self-check failed: " + transcript_.panic);
    } else if (const std::string &failure = session_->board().boot_failure(); !failure.empty()) {
        rc = fail(SCRIPT_BOARD_DIED, "the board died at boot: " + failure);
    } else {
        std::string raw;
        while (!left_) {
            // While a line is read, it is the line under way.
            if (o_->at_line)
                o_->at_line(line_ + 1);
            if (!std::getline(in, raw))
                break;
            ++line_;
            // A byte-order mark, as some editors write one.
            if (line_ == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0)
                raw.erase(0, 3);
            // A comment is a line whose first non-blank is '#'. A check takes
            // its text to the end of the line, '#' included: cut short, it
            // would pass on lines it was written to refuse.
            std::string text(trimmed(raw));
            if (text.empty() || text[0] == '#')
                continue;
            if (!session_->console().check(text))
                text = without_comment(text);
            if (rc = line(text); rc != SCRIPT_PASSED)
                break;
        }
        // A stop or the time limit met while reading the next line ends the
        // input early: that is no end of the script.
        if (rc == SCRIPT_PASSED && !left_ && (rc = ended(&why)) != SCRIPT_PASSED) {
            ++line_;
            rc = fail(rc, why);
        } else if (rc == SCRIPT_PASSED && !left_ && (in.bad() || !in.eof())) {
            ++line_;
            rc = fail(SCRIPT_UNREADABLE,
                      std::string("cannot read the script: ") + std::strerror(errno ? errno : EIO));
        }
        // A trace still running ends with the run; a diagram is written only
        // now, and a file that does not take it fails the run.
        if (rc == SCRIPT_PASSED && !session_->board().trace_stop(&why))
            rc = fail(SCRIPT_FAILED, "trace: " + why);
        if (rc == SCRIPT_PASSED && !(why = lost()).empty())
            rc = fail(SCRIPT_FAILED, why);
        // Like a test run that found no tests: nothing ran, nothing passed.
        if (rc == SCRIPT_PASSED && ran_ == 0) {
            o_->err("board: " + o_->name + ": no command or check ran: the script checks nothing\n");
            rc = SCRIPT_CHECKED_NOTHING;
        }
    }
    // The next run sees only what it shows itself (not even a bell left
    // without its line).
    transcript_ = blank_transcript();
    o_ = nullptr;
    return rc;
}

int run_script(std::istream &in, const ScriptOptions &options)
{
    ScriptBoard board(options);
    return board.run(in, options);
}

}  // namespace board
