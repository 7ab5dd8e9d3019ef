// End-to-end tests: the console program itself, in a pseudo-terminal, against
// a scripted kernel console file.

#include "harness.h"

#include "cannot_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace harness;
using namespace std::string_literals;

const std::string ESC = "\x1b";
const std::string LEFT = ESC + "[D";

bool same_attributes(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

constexpr tcflag_t kPerKeyOff = ICANON | ECHO | ECHONL | ISIG;

class Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_fuse())
            SKIP_OR_FAIL_IN_CI("/dev/fuse is not available");
        kcmd = std::make_unique<ScriptedKcmd>(dir.path());
        ASSERT_TRUE(kcmd->ok()) << kcmd->error();
    }

    // Replies by request; ">" (the prompt "> ") for any other.
    void replies(std::map<std::string, std::string> table)
    {
        kcmd->respond([table](const std::string &req) {
            auto it = table.find(req);
            return it == table.end() ? std::string(">") : it->second;
        });
    }

    PtyProgram &start(std::vector<std::string> args = {}, PtyProgram::Options o = {})
    {
        o.argv = program_command();
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.cwd = dir.path();
        std::lock_guard lock(mu);  // the request observer may run at once
        prog = std::make_unique<PtyProgram>(o);
        initial = prog->attributes_at_start();
        return *prog;
    }

    // Types `keys` and waits until the program waits for the next key.
    std::string type(const std::string &keys)
    {
        prog->send(keys);
        EXPECT_TRUE(prog->wait_idle())
            << "after " << visible(keys) << "; output " << visible(prog->pending());
        return prog->take();
    }

    // Records, at every request, whether the terminal is back in its
    // normal mode and the resize handling removed, and what the terminal has
    // been sent by then.
    void watch_terminal_at_requests()
    {
        kcmd->on_request([this](const std::string &req) {
            std::lock_guard lock(mu);
            termios now = prog->attributes();
            at_requests.push_back(
                {req, same_attributes(now, initial), prog->catches_winch(), prog->transcript()});
        });
    }
    struct AtRequest {
        std::string req;
        bool attributes_as_found;
        bool catches_winch;
        std::string shown;
    };

    void expect_per_key_mode()
    {
        termios now = prog->attributes();
        EXPECT_EQ(now.c_lflag & kPerKeyOff, 0u) << "per-key mode while a line is read";
        EXPECT_EQ(now.c_lflag | kPerKeyOff, initial.c_lflag | kPerKeyOff) << "other local flags as found";
        EXPECT_EQ(now.c_iflag, initial.c_iflag);
        EXPECT_EQ(now.c_oflag, initial.c_oflag);
        EXPECT_EQ(now.c_cc[VMIN], 1) << "each read waits for a key";
        EXPECT_EQ(now.c_cc[VTIME], 0);
        termios found = initial;
        found.c_cc[VMIN] = 1;
        found.c_cc[VTIME] = 0;
        EXPECT_EQ(memcmp(now.c_cc, found.c_cc, sizeof now.c_cc), 0)
            << "the other control characters as found";
        EXPECT_TRUE(prog->catches_winch());
    }

    TempDir dir;
    std::unique_ptr<ScriptedKcmd> kcmd;
    std::unique_ptr<PtyProgram> prog;
    termios initial{};
    std::mutex mu;
    std::vector<AtRequest> at_requests;
};

// ---------------------------------------------------------------------------
// One-shot mode

struct OneShotCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> requests;
    int status;
    std::string output;
};

void PrintTo(const OneShotCase &c, std::ostream *os) { *os << c.name; }

class OneShot : public Console, public ::testing::WithParamInterface<OneShotCase> {};

TEST_P(OneShot, RelaysTheWordsOnce)
{
    const OneShotCase &c = GetParam();
    kcmd->respond([](const std::string &) { return "sys>\tnot shown"s; });
    PtyProgram &p = start(c.args);
    EXPECT_EQ(p.wait_exit(), c.status);
    EXPECT_EQ(visible(p.take()), visible(c.output));
    EXPECT_EQ(kcmd->requests(), c.requests);
    if (!c.requests.empty()) {
        auto log = kcmd->accesses();
        ASSERT_EQ(log.size(), 2u) << "one write, one read";
        EXPECT_EQ(log[0].op, 'w');
        EXPECT_EQ(log[1].op, 'r');
    }
    EXPECT_TRUE(same_attributes(p.attributes(), initial)) << "the terminal is not touched";
}

const std::string w254(254, 'w');

INSTANTIATE_TEST_SUITE_P(
    Commands, OneShot,
    ::testing::Values(OneShotCase{"Words", {"show", "ip"}, {"show ip "}, 0, ""},
                      OneShotCase{"NoOptions", {"-", "?", "-x"}, {"- ? -x "}, 0, ""},
                      OneShotCase{"EmptyWord", {""}, {" "}, 0, ""},
                      OneShotCase{"LeadingNewline", {"\nshow"}, {}, 0, ""},
                      OneShotCase{"LeadingCarriageReturn", {"\rshow", "ip"}, {}, 0, ""},
                      OneShotCase{"EmptyWordThenNewline", {"", "\nx"}, {" \nx "}, 0, ""},
                      OneShotCase{"LongestCommand", {w254}, {w254 + " "}, 0, ""},
                      OneShotCase{"TooLong", {w254, "x"}, {}, 255, "tarvex: command too long\r\n"},
                      // The first byte is tested first, whatever the length.
                      OneShotCase{"TooLongAfterANewline", {"\n" + w254, "x"}, {}, 0, ""},
                      OneShotCase{"TooLongAfterACarriageReturn", {"\r", w254}, {}, 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MissingChannel, EndsWith255InBothModes)
{
    TempDir dir;
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"show"}}) {
        PtyProgram::Options o;
        o.argv = program_command();
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.cwd = dir.path();
        PtyProgram p(o);
        EXPECT_EQ(p.wait_exit(), 255);
        EXPECT_EQ(p.take(), "tarvex: cannot open endpoint/kcmd\r\n");
    }
}

TEST(MissingChannel, ShippedProgramNamesProcKcmd)
{
    struct stat st;
    if (stat("/proc/kcmd", &st) == 0)
        GTEST_SKIP() << "this machine has a /proc/kcmd";
    PtyProgram::Options o;
    o.argv = {TARVEX_PROGRAM};
    PtyProgram p(o);
    EXPECT_EQ(p.wait_exit(), 255);
    EXPECT_EQ(p.take(), "tarvex: cannot open /proc/kcmd\r\n");
}

// ---------------------------------------------------------------------------
// Interactive mode

TEST_F(Console, SessionWithCompletionAndHelp)
{
    replies({
        {"\n\0"s, "router>"},
        {"sh\t\n", "router>\tshow "},
        {"show ver?\n", "router>\tshow version"},
        {"show version\n", "router(cfg)>\tdropped"},
        {"x?\n", "router(cfg)>"},
        {"y\t\n", "router(cfg)>"},
    });
    watch_terminal_at_requests();
    start();

    ASSERT_TRUE(prog->wait_idle());
    EXPECT_EQ(prog->take(), "router> ");
    ASSERT_EQ(kcmd->requests(), (std::vector<std::string>{"\n\0"s})) << "the opening request: newline, NUL";
    expect_per_key_mode();

    // Completion: the text comes back to be edited further.
    EXPECT_EQ(visible(type("sh\t")), visible("sh"
                                             "router> \rrouter> show \x1b[J"));
    // Help: a newline first; then the text comes back.
    EXPECT_EQ(visible(type("ver?")), visible("ver\r\nrouter> \rrouter> show version\x1b[J"));
    // An ordinary command: the completion text of its reply is dropped.
    EXPECT_EQ(visible(type("\r")), visible("\r\nrouter(cfg)> "));
    // Help without text: a fresh line. Completion without text: the line
    // reader starts again with an empty text.
    EXPECT_EQ(visible(type("x?")), visible("x\r\nrouter(cfg)> "));
    EXPECT_EQ(visible(type("y\t")), visible("yrouter(cfg)> \rrouter(cfg)> \x1b[J"));
    // Empty lines are not relayed; blanks are. Interrupt, suspend and quit
    // keys are plain bytes, and ignored.
    EXPECT_EQ(visible(type("\r")), visible("\r\nrouter(cfg)> "));
    type("  \r");
    type("a\x03\x1a\x1c"
         "b\r");
    type("exit \r");
    expect_per_key_mode();
    prog->send("exit\r");
    EXPECT_EQ(prog->wait_exit(), 0);
    EXPECT_TRUE(same_attributes(prog->attributes(), initial));

    std::vector<std::string> expected = {"\n\0"s, "sh\t\n", "show ver?\n", "show version\n", "x?\n",
                                         "y\t\n", "  \n",   "ab\n",        "exit \n"};
    EXPECT_EQ(kcmd->requests(), expected);

    // Every exchange is one write at the start of the file and one read.
    auto log = kcmd->accesses();
    ASSERT_EQ(log.size(), 2 * expected.size());
    for (size_t i = 0; i < log.size(); i += 2) {
        EXPECT_EQ(log[i].op, 'w');
        EXPECT_EQ(log[i].offset, 0) << "position set back before request " << i / 2;
        EXPECT_EQ(log[i + 1].op, 'r');
    }

    std::lock_guard lock(mu);
    ASSERT_EQ(at_requests.size(), expected.size());
    for (const AtRequest &r : at_requests) {
        EXPECT_TRUE(r.attributes_as_found) << "terminal restored before " << visible(r.req);
        EXPECT_FALSE(r.catches_winch) << "resize handling removed before " << visible(r.req);
    }
    // The line's end reaches the terminal before its request reaches the
    // kernel console: the newline after Enter or '?', the last character
    // before a TAB.
    for (size_t i = 1; i < at_requests.size(); i++) {
        const AtRequest &r = at_requests[i];
        size_t n = r.req.size();
        std::string end = r.req.compare(n - 2, 2, "\t\n") == 0 ? r.req.substr(n - 3, 1) : "\r\n";
        EXPECT_TRUE(r.shown.size() >= end.size() &&
                    r.shown.compare(r.shown.size() - end.size(), end.size(), end) == 0)
            << "shown before " << visible(r.req) << ": ..."
            << visible(r.shown.substr(r.shown.size() > 12 ? r.shown.size() - 12 : 0));
    }
}

TEST_F(Console, PromptLengthIsMeasuredOnce)
{
    replies({{"a\n", "config#"}});
    PtyProgram::Options o;
    o.cols = 30;
    start({}, o);
    ASSERT_TRUE(prog->wait_idle());
    EXPECT_EQ(prog->take(), "> ");
    EXPECT_EQ(type("a\r"), "a\r\nconfig# ");
    // The line wraps where it would after the first prompt, two columns wide.
    std::string line(28, 'q');
    EXPECT_EQ(visible(type(line)), visible(line + "\r\n"));
}

TEST_F(Console, ResizeInTheMiddleOfALine)
{
    PtyProgram::Options o;
    o.cols = 24;
    start({}, o);
    ASSERT_TRUE(prog->wait_idle());
    EXPECT_EQ(prog->take(), "> ");

    // The width is read when the line starts: 24 columns, 22 after the prompt.
    EXPECT_EQ(visible(type("abcdefghijklmnopqrstuvwxyz0123")), visible("abcdefghijklmnopqrstuv\r\nwxyz0123"));
    EXPECT_EQ(type(LEFT + LEFT + LEFT), "\b\b\b");

    // Each resize redraws at once, while the program waits for a key: up to
    // the prompt's row, the prompt and the line at the new width, the rest
    // of the screen cleared, the cursor back on the same character.
    const std::string at20 = "\x1b[1A\r> abcdefghijklmnopqr\r\nstuvwxyz0123\x1b[J\b\b\b";
    const std::string at80 = "\x1b[1A\r> abcdefghijklmnopqrstuvwxyz0123\x1b[J\b\b\b";
    struct Step {
        unsigned short cols, rows;
        std::string redraw;
    };
    for (const Step &s : {Step{20, 24, at20}, Step{80, 24, at80}, Step{20, 24, at20}, Step{20, 30, at20}}) {
        prog->resize(s.cols, s.rows);
        EXPECT_TRUE(prog->wait_output_ends("\x1b[J\b\b\b")) << visible(prog->pending());
        EXPECT_EQ(visible(prog->take()), visible(s.redraw)) << s.cols << "x" << s.rows;
        EXPECT_TRUE(prog->wait_idle());
    }

    // Editing goes on at the new width: the insertion lands on the same
    // character, and typing at the end wraps at column 20.
    EXPECT_EQ(visible(type("X")), visible("X123\b\b\b"));
    EXPECT_EQ(visible(type(ESC + "[FABCDEFG")), visible("123ABCDEFG\r\n"));
    EXPECT_EQ(type("\r"), "\r\n> ");
    EXPECT_EQ(kcmd->requests().back(), "abcdefghijklmnopqrstuvwxyz0X123ABCDEFG\n");
}

// Whatever a program before left in the minimum count and time-out of
// non-canonical reads, each read waits for a key while a line is read, and the
// terminal is given back as found.
struct FoundCase {
    const char *name;
    int vmin, vtime;
};

void PrintTo(const FoundCase &c, std::ostream *os) { *os << c.name; }

class TerminalAsFound : public Console, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(TerminalAsFound, EachReadWaitsForAKey)
{
    const FoundCase &c = GetParam();
    watch_terminal_at_requests();
    PtyProgram::Options o;
    o.adjust = [&c](termios &t) {
        t.c_cc[VMIN] = (cc_t)c.vmin;
        t.c_cc[VTIME] = (cc_t)c.vtime;
    };
    start({}, o);
    ASSERT_TRUE(prog->wait_idle());
    EXPECT_EQ(prog->take(), "> ");
    expect_per_key_mode();
    // Longer than the time-out: the program still waits for the key.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(prog->running());
    EXPECT_EQ(type("show\r"), "show\r\n> ");
    prog->send("exit\r");
    EXPECT_EQ(prog->wait_exit(), 0);
    EXPECT_EQ(kcmd->requests(), (std::vector<std::string>{"\n\0"s, "show\n"}));
    std::lock_guard lock(mu);
    ASSERT_EQ(at_requests.size(), 2u);
    EXPECT_TRUE(at_requests[1].attributes_as_found) << "given back unchanged between lines";
    EXPECT_TRUE(same_attributes(prog->attributes(), initial));
}

INSTANTIATE_TEST_SUITE_P(Settings, TerminalAsFound,
                         ::testing::Values(FoundCase{"AsOpened", 1, 0}, FoundCase{"NoMinimumNoTimeOut", 0, 0},
                                           FoundCase{"NoMinimumTimeOut", 0, 1},
                                           FoundCase{"MinimumAndTimeOut", 4, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures on the console channel, and short writes

struct FaultCase {
    const char *name;
    std::vector<std::string> args;
    enum Kind { FailWrite, FailRead, ShortWrite } kind;
    int n, keep;                     // the n-th write or read (from 1); bytes a short write keeps
    std::vector<std::string> lines;  // typed one after another
    int status;
    std::string output;  // everything printed
    std::vector<std::string> requests;
    size_t replies_read;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class FailurePoint : public Console, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FailurePoint, EndsOrGoesOnAsItShould)
{
    const FaultCase &c = GetParam();
    PtyProgram::Options o;
    switch (c.kind) {
    case FaultCase::FailWrite:
        kcmd->fail_write(c.n);
        break;
    case FaultCase::FailRead:
        kcmd->fail_read(c.n);
        break;
    case FaultCase::ShortWrite:
        if (!shorten_write(o, c.n, c.keep))
            GTEST_SKIP() << "a write cannot be shortened under an emulator";
        break;
    }
    start(c.args, o);
    for (const std::string &line : c.lines) {
        ASSERT_TRUE(prog->wait_idle())
            << "before " << visible(line) << "; output " << visible(prog->pending());
        prog->send(line);
    }
    EXPECT_EQ(prog->wait_exit(), c.status);
    EXPECT_EQ(visible(prog->take()), visible(c.output));
    EXPECT_EQ(kcmd->requests(), c.requests);
    size_t reads = 0;
    for (const auto &a : kcmd->accesses())
        reads += a.op == 'r';
    EXPECT_EQ(reads, c.replies_read) << "a reply is read after each written request, and only then";
    EXPECT_TRUE(same_attributes(prog->attributes(), initial));
}

const std::string kWriteError = "tarvex: write() error!\r\n";

INSTANTIATE_TEST_SUITE_P(
    Channel, FailurePoint,
    ::testing::Values(
        FaultCase{"OneShotWriteFails", {"show"}, FaultCase::FailWrite, 1, 0, {}, 255, kWriteError, {}, 0},
        // Any positive count is a success: the reply is taken in.
        FaultCase{"OneShotWriteShort", {"show", "ip"}, FaultCase::ShortWrite, 1, 3, {}, 0, "", {"sho"}, 1},
        FaultCase{"OpeningWriteFails", {}, FaultCase::FailWrite, 1, 0, {}, 255, kWriteError, {}, 0},
        FaultCase{
            "OpeningWriteShort", {}, FaultCase::ShortWrite, 1, 1, {"exit\r"}, 0, "> exit\r\n", {"\n"}, 1},
        FaultCase{"LineWriteFails",
                  {},
                  FaultCase::FailWrite,
                  3,
                  0,
                  {"one\r", "two\r"},
                  0,
                  "> one\r\n> two\r\n" + kWriteError,
                  {"\n\0"s, "one\n"},
                  2},
        FaultCase{"LineWriteShort",
                  {},
                  FaultCase::ShortWrite,
                  2,
                  2,
                  {"one\r", "two\r", "exit\r"},
                  0,
                  "> one\r\n> two\r\n> exit\r\n",
                  {"\n\0"s, "on", "two\n"},
                  3},
        // A reply that cannot be read is an empty one: the prompt is a blank.
        FaultCase{"ReplyReadFails",
                  {},
                  FaultCase::FailRead,
                  2,
                  0,
                  {"cmd\r", "\r", "exit\r"},
                  0,
                  "> cmd\r\n \r\n exit\r\n",
                  {"\n\0"s, "cmd\n"},
                  2}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Ends of an interactive run

TEST_F(Console, ExitLineIsNotRelayed)
{
    start();
    ASSERT_TRUE(prog->wait_idle());
    prog->send("exit\r");
    EXPECT_EQ(prog->wait_exit(), 0);
    EXPECT_EQ(prog->take(), "> exit\r\n");
    EXPECT_EQ(kcmd->requests(), (std::vector<std::string>{"\n\0"s}));
    EXPECT_TRUE(same_attributes(prog->attributes(), initial));
}

// End of input in the middle of a line: the unfinished line is not relayed.
TEST_F(Console, ClosedTerminalEndsTheRun)
{
    PtyProgram::Options o;
    o.ignore_sighup = true;
    start({}, o);
    ASSERT_TRUE(prog->wait_idle());
    type("abc");
    prog->hang_up();
    EXPECT_EQ(prog->wait_exit(), 0);
    EXPECT_EQ(kcmd->requests(), (std::vector<std::string>{"\n\0"s}));
}

}  // namespace
