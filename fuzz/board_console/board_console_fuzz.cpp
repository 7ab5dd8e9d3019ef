// The simulated board's kernel console under arbitrary requests: long,
// binary and malformed commands, completion and help requests on any bytes,
// with the board's clock moving between them. The command handler is driven
// directly, as the console file would hand it each write. The board boots
// once and serves every input, as it serves a long session: after each input
// the button is let go and the watchdog keeper started again, so that the
// next input does not begin with a restart, and anything else the inputs
// changed (modules, the clock, restarts) carries on.
//
// Input: up to 16 requests, each a clock step in ticks (one byte), a length
// (two bytes) and that many bytes.
//
// Checked after every request: the reply is at most 256 bytes and is what the
// shell takes apart: the fixed prompt field, and after a completion or help
// request a TAB and the text to go on editing, which starts with the line
// typed (as much of it as fits); the terminal gets only text, line ends and
// the bell; no self-check of the kernel fails; and at the end the board still
// answers.
#include "fuzz_util.hpp"

#include "board/boot_modules.hpp"
#include "console/session.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace {

bool only_text(std::string_view out)
{
    for (unsigned char c : out)
        if ((c < 0x20 || c >= 0x7f) && c != '\r' && c != '\n' && c != '\a')
            return false;
    return true;
}

void check_reply(std::string_view request, const std::string &reply)
{
    const std::string prompt(board::PROMPT);
    FUZZ_CHECK(reply.size() <= board::MAX_REPLY);
    FUZZ_CHECK(reply.compare(0, prompt.size(), prompt) == 0);
    bool editor = !request.empty() && request.back() == '\n';
    std::string_view line = editor ? request.substr(0, request.size() - 1) : request;
    char key = editor && !line.empty() ? line.back() : 0;
    if (!(key == '\t' || key == '?')) {
        FUZZ_CHECK(reply == prompt);  // a command or the opening request: the prompt alone
        return;
    }
    FUZZ_CHECK(reply.size() > prompt.size() && reply[prompt.size()] == '\t');
    std::string text = reply.substr(prompt.size() + 1);
    std::string_view typed = line.substr(0, line.size() - 1);
    if (request.size() > board::MAX_REQUEST) {
        FUZZ_CHECK(text.empty());  // refused as too long
        return;
    }
    std::string_view kept = typed.substr(0, text.size());
    FUZZ_CHECK(text.compare(0, kept.size(), kept) == 0);
    if (key == '?')
        FUZZ_CHECK(text.size() == std::min(typed.size(), board::MAX_REPLY - prompt.size() - 1));
    else
        FUZZ_CHECK(text.size() >= std::min(typed.size(), board::MAX_REPLY - prompt.size() - 1));
}

}  // namespace

namespace {

struct Bench {
    uint64_t real = 1000;
    unsigned steps = 0;  // of the advance under way
    std::unique_ptr<board::Session> session;
    board::Board *board = nullptr;
    board::KernelConsole *console = nullptr;

    Bench()
    {
        board::SessionOptions o;
        o.board.modules.dir = FUZZ_MODULE_DIR;
        o.board.real_ticks = [this] { return board::RealTime(real); };
        // Checked as it comes: the terminal gets only text, line ends and the bell.
        o.board.console = [](std::string_view bytes) { FUZZ_CHECK(only_text(bytes)); };
        // A long advance goes in steps of ten seconds and asks between them
        // whether to stop: an input gets an hour of board time at most.
        o.hooks.interrupted = [this] { return ++steps > 360; };
        session = std::make_unique<board::Session>(std::move(o));
        board = &session->board();
        console = &session->console();
        // A broken kernel rule would restart the board as a panic; here it is a fault.
        board->kernel().on_fault([](const std::string &what) {
            fuzz::fail(__FILE__, __LINE__, ("kernel self-check: " + what).c_str());
        });
        // Booted with every module of its start-up.
        for (const char *m : board::boot_modules)
            FUZZ_CHECK(board->kernel().loaded(m));
        FUZZ_CHECK(board->kernel().loaded(board::last_module));
        FUZZ_CHECK(board->keeper().running());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Bench *bench = new Bench;  // one board for the whole run
    board::Board &b = *bench->board;
    board::KernelConsole &console = *bench->console;
    fuzz::Bytes in(data, size);
    unsigned boots = b.boots();

    std::string request;
    for (int n = 0; n < 16 && in.left() >= 3; ++n) {
        bench->real += in.u8();
        size_t length = in.u16() % 6000;
        request.resize(length);
        request.resize(in.take(request.data(), length));
        bench->steps = 0;
        std::string reply = console.request(request);
        check_reply(request, reply);
        FUZZ_CHECK(b.boots() >= boots);
    }

    // Still running: it answers the shell's opening request, and its clock runs.
    board::BoardTime before = b.elapsed();
    bench->real += 100;
    FUZZ_CHECK(console.request(std::string_view("\n\0", 2)) == board::PROMPT);
    FUZZ_CHECK(b.elapsed() == before + board::Ticks(100));
    // Ready for the next input.
    b.button().release();
    b.keeper().on();
    return 0;
}
