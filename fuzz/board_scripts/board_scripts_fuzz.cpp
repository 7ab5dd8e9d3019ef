// Whole scripts for the simulated board's scripted runs: console commands,
// expectations, waits, comments, blank and overlong lines, bytes of every
// value, run through the runner as `board --script` runs them. A boot costs
// more than most scripts, so one board serves every input, as it serves a
// script of many parts: after each input the button is let go and the
// watchdog keeper started again, so that the next input does not begin with
// a restart, and anything else the inputs changed (modules, the clock,
// restarts) carries on.
//
// The board's clock moves only as a script says, so an input's run is bounded
// by the times its lines name: inputs whose `advance`, `button hold` and
// `wait-for` lines could move the clock by more than MAX_CLOCK in all are not
// run, nor are those that mention `trace` (which writes a file the script
// names).
//
// Checked: the status is one of the runner's; a run that fails says so in one
// line on the error output, `board: NAME:N: ...`, naming a line of the script
// that holds a command or an expectation (not a blank line, not a comment),
// or `board: NAME: ...` when no line ran, and a run that passes says nothing
// there; the output is whole lines.
#include "fuzz_util.hpp"

#include "board/board.hpp"
#include "console/console.hpp"
#include "console/commands.hpp"
#include "script/script.hpp"
#include "console/session.hpp"

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr board::Ticks MAX_CLOCK{120 * board::HZ};
const std::string NAME = "fuzzed.board";

std::vector<std::string> lines_of(std::string_view script)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = script.find('\n', start)) != std::string_view::npos; start = nl + 1)
        lines.emplace_back(script.substr(start, nl - start));
    if (start < script.size())
        lines.emplace_back(script.substr(start));
    return lines;
}

// The most a line can move the clock: a wait's time (the board's default
// unless it names one), or every time an `advance` or `button` line names
// (words that are not times are passed over, so this may be more than the
// line moves it).
board::Ticks clock_bound(const std::string &line)
{
    std::istringstream words(line);
    std::string first, word;
    words >> first;
    if (first == "wait-for") {
        size_t at = board::within_at(line);
        if (at == std::string::npos)
            return board::WAIT_FOR_WITHIN;
        std::string_view time = std::string_view(line).substr(at + std::string_view("within").size());
        return board::parse_time(board::trimmed(time), board::MAX_ADVANCE).value_or(board::Ticks());
    }
    board::Ticks total;
    if (first == "advance" || first == "button")
        while (words >> word)
            total += std::min(board::parse_time(word, board::MAX_ADVANCE).value_or(board::Ticks()),
                              MAX_CLOCK + board::Ticks(1));
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view script(reinterpret_cast<const char *>(data), size);
    if (script.find("trace") != std::string_view::npos)
        return -1;
    std::vector<std::string> lines = lines_of(script);
    board::Ticks clock;
    for (const std::string &line : lines) {
        clock += clock_bound(std::string(board::trimmed(line)));
        if (clock > MAX_CLOCK)
            return -1;
    }

    static board::ScriptBoard *kept = [] {
        board::ScriptOptions o;
        o.modules.dir = FUZZ_MODULE_DIR;
        o.out = o.err = [](std::string_view) {};
        return new board::ScriptBoard(o);
    }();
    std::string out, err;
    board::ScriptOptions o;
    o.name = NAME;
    o.out = [&](std::string_view bytes) { out += bytes; };
    o.err = [&](std::string_view bytes) { err += bytes; };
    std::istringstream in{std::string(script)};
    int status = kept->run(in, o);
    // Ready for the next input.
    board::Board &b = kept->session().board();
    b.button().release();
    b.keeper().on();

    FUZZ_CHECK(out.empty() || out.back() == '\n');
    FUZZ_CHECK(status == board::SCRIPT_PASSED || status == board::SCRIPT_FAILED ||
               status == board::SCRIPT_BOARD_DIED || status == board::SCRIPT_CHECKED_NOTHING);
    if (status == board::SCRIPT_PASSED) {
        FUZZ_CHECK(err.empty());
        return 0;
    }
    // Nothing ran: the one line names the script alone.
    if (status == board::SCRIPT_CHECKED_NOTHING) {
        FUZZ_CHECK(err == "board: " + NAME + ": no command or check ran: the script checks nothing\n");
        return 0;
    }
    // One line, naming the script and a line of it that does something.
    const std::string head = "board: " + NAME + ":";
    FUZZ_CHECK(err.compare(0, head.size(), head) == 0);
    FUZZ_CHECK(err.back() == '\n' && err.find('\n') == err.size() - 1);
    size_t at = head.size(), digits = 0;
    unsigned long n = 0;
    while (at + digits < err.size() && err[at + digits] >= '0' && err[at + digits] <= '9' && digits < 9)
        n = n * 10 + unsigned(err[at + digits++] - '0');
    FUZZ_CHECK(digits > 0 && err.compare(at + digits, 2, ": ") == 0);
    FUZZ_CHECK(n >= 1 && n <= lines.size());
    std::string_view named = board::trimmed(lines[n - 1]);
    FUZZ_CHECK(!named.empty() && named[0] != '#');
    return 0;
}
