// The console program held to what the same program sent on a real 2.4
// kernel's serial line (tests/real-2.4-recording/tarvex-tty.txt), key by key:
// in a pseudo-terminal set as that line was, against a console file that
// answers as the stand-in kernel console there did.
//
// A step's recorded bytes hold more than the program's: the line's own echo
// of a shell command, the kernel's lines (printk, each ending in "\n\r", which
// no process's output does on a line with ONLCR set) and the tiny init's
// "[exit N]" and prompt. Those are taken off; what is left is the program's.
// Here the terminal is the program's controlling terminal in both runs; on
// the console run it had none there, which its bytes do not show (it reads
// its keys with the line's signals off).
#include "harness.h"
#include "recording.hpp"

#include "cannot_run.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

namespace {

using namespace harness;

struct Step {
    std::string title;
    std::string sent;
    std::optional<std::string> recv;  // none where the recording shows a summary, not the bytes
};

bool starts_with(const std::string &s, const std::string &head) { return s.rfind(head, 0) == 0; }

// A run's steps, from its heading ("Run A: ...") to the next heading.
std::vector<Step> recorded_run(const std::string &name)
{
    std::vector<Step> steps;
    bool in_run = false;
    for (const std::string &line : recording::lines_of("tarvex-tty.txt")) {
        if (starts_with(line, "Run ") || starts_with(line, "Step notes")) {
            in_run = starts_with(line, "Run " + name + ":");
            continue;
        }
        if (!in_run)
            continue;
        if (line.size() > 3 && isdigit((unsigned char)line[0]) && isdigit((unsigned char)line[1]) &&
            line[2] == ' ') {
            steps.push_back({line, "", std::nullopt});
        } else if (starts_with(line, "   sent: ") && !steps.empty()) {
            auto sent = recording::bytes_of(line.substr(9));
            EXPECT_TRUE(sent) << line;
            steps.back().sent = sent.value_or("");
        } else if (starts_with(line, "   recv: ") && !steps.empty()) {
            steps.back().recv = recording::bytes_of(line.substr(9));
        }
    }
    return steps;
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The kernel's lines taken off the bytes: each a run without CR or LF that
// starts the bytes or a line and ends in "\n\r".
std::string without_kernel_lines(const std::string &bytes, std::vector<std::string> &lines)
{
    std::string out;
    size_t p = 0;
    bool line_start = true;
    while (p < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", p);
        if (line_start && end != std::string::npos && bytes.compare(end, 2, "\n\r") == 0) {
            lines.push_back(bytes.substr(p, end - p));
            p = end + 2;
            continue;
        }
        line_start = bytes[p] == '\n';
        out += bytes[p++];
    }
    return out;
}

// "up S.CC s" with the time left out: the recording's clock is not ours.
std::string without_uptime(const std::string &line)
{
    unsigned s = 0, cc = 0;
    int n = 0;
    if (std::sscanf(line.c_str(), "up %u.%2u s%n", &s, &cc, &n) == 2 && size_t(n) == line.size())
        return "up S.CC s";
    return line;
}

// The console file as the stand-in kernel console answered, with what it
// printed and its write log.
class StandIn {
public:
    explicit StandIn(ScriptedKcmd &file) : start_(std::chrono::steady_clock::now())
    {
        file.respond([this](const std::string &request) { return answer(request); });
    }

    // The lines printed since the last call.
    std::vector<std::string> take_printed()
    {
        std::lock_guard lock(mu_);
        return std::exchange(printed_, {});
    }

    // As /proc/kcmdlog lists the writes.
    std::vector<std::string> write_log() const
    {
        std::lock_guard lock(mu_);
        return log_;
    }

private:
    std::string answer(const std::string &request)
    {
        std::lock_guard lock(mu_);
        std::string entry = "[" + std::to_string(request.size()) + "] ";
        for (unsigned char c : request) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            entry += c >= 0x20 && c < 0x7f && c != '\\' ? std::string(1, char(c)) : hex;
        }
        log_.push_back(entry);

        const std::string prompt = "kcmd>";
        const std::string req = request.substr(0, 256);
        if (req == std::string("\n\0", 2)) {
            printed_.push_back("kcmd console: ? lists the commands, TAB completes, exit leaves");
            return prompt;
        }
        if (ends_with(req, "\t\n")) {
            std::string text = req.substr(0, req.size() - 2);
            return prompt + "\t" + (starts_with("uptime", text) ? "uptime" : text);
        }
        if (ends_with(req, "?\n")) {
            printed_.push_back("uptime   the time since boot");
            return prompt + "\t" + req.substr(0, req.size() - 2);
        }
        std::string text = ends_with(req, "\n") ? req.substr(0, req.size() - 1) : req;
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        if (text == "uptime") {
            auto jiffies = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start_)
                               .count() /
                           10;
            char line[40];
            std::snprintf(line, sizeof line, "up %lld.%02lld s", (long long)jiffies / 100,
                          (long long)jiffies % 100);
            printed_.push_back(line);
        } else if (!text.empty()) {
            printed_.push_back("kcmd: ran '" + text + "'");
        }
        return prompt;
    }

    std::chrono::steady_clock::time_point start_;
    mutable std::mutex mu_;
    std::vector<std::string> printed_, log_;
};

// The serial line's settings as the recording's `termios` command printed
// them, its local flags and control characters numbered as the board's
// kernel numbers them (MIPS); input, output and control flags are numbered
// alike on both.
struct LineSettings {
    termios t{};
    bool ok = false;
};

struct Bit {
    tcflag_t board, here;
};
const Bit board_lflags[] = {{01, ISIG},       {02, ICANON},     {010, ECHO},     {020, ECHOE},
                            {040, ECHOK},     {0100, ECHONL},   {0200, NOFLSH},  {0400, IEXTEN},
                            {01000, ECHOCTL}, {02000, ECHOPRT}, {04000, ECHOKE}, {0100000, TOSTOP}};
struct Char {
    unsigned board, here;
};
const Char board_cc[] = {{0, VINTR},    {1, VQUIT},   {2, VERASE},    {3, VKILL},
                         {4, VMIN},     {5, VTIME},   {6, VEOL2},     {8, VSTART},
                         {9, VSTOP},    {10, VSUSP},  {12, VREPRINT}, {13, VDISCARD},
                         {14, VWERASE}, {15, VLNEXT}, {16, VEOF},     {17, VEOL}};

LineSettings settings_of(const std::string &printed)
{
    LineSettings s;
    unsigned iflag = 0, oflag = 0, cflag = 0, lflag = 0, speed = 0;
    char cc[80] = "";
    const char *at = std::strstr(printed.c_str(), "termios iflag=");
    if (!at || std::sscanf(at, "termios iflag=%o oflag=%o cflag=%o lflag=%o ispeed=%u cc=%70s", &iflag,
                           &oflag, &cflag, &lflag, &speed, cc) != 6)
        return s;
    s.t.c_iflag = iflag;
    s.t.c_oflag = oflag;
    s.t.c_cflag = cflag;
    for (const Bit &b : board_lflags)
        if (lflag & b.board) {
            s.t.c_lflag |= b.here;
            lflag &= ~b.board;
        }
    if (lflag != 0 || std::strlen(cc) < 2 * 18)
        return s;
    for (const Char &c : board_cc)
        s.t.c_cc[c.here] = cc_t(std::stoi(std::string(cc + 2 * c.board, 2), nullptr, 16));
    s.ok = true;
    return s;
}

bool same_settings(const termios &a, const termios &b)
{
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_lflag != b.c_lflag)
        return false;
    for (const Char &c : board_cc)
        if (a.c_cc[c.here] != b.c_cc[c.here])
            return false;
    return true;
}

class RecordedSerialRun : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        if (!have_fuse())
            SKIP_OR_FAIL_IN_CI("/dev/fuse is not available");
        file = std::make_unique<ScriptedKcmd>(dir.path());
        ASSERT_TRUE(file->ok()) << file->error();
        stand_in = std::make_unique<StandIn>(*file);
    }

    // Starts the program on a fresh terminal set as the line is now.
    void start(const std::vector<std::string> &args)
    {
        PtyProgram::Options o;
        o.argv = program_command();
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.cwd = dir.path();
        o.cols = cols;
        o.rows = rows;
        const termios wanted = line.t;
        o.adjust = [wanted](termios &t) {
            t.c_iflag = wanted.c_iflag;
            t.c_oflag = wanted.c_oflag;
            t.c_cflag = wanted.c_cflag;
            t.c_lflag = wanted.c_lflag;
            for (const Char &c : board_cc)
                t.c_cc[c.here] = wanted.c_cc[c.here];
        };
        prog = std::make_unique<PtyProgram>(o);
    }

    // What the program sent for a step: the recorded bytes without the
    // kernel's lines and without the init's report of the exit, whose status
    // the program must end with.
    struct Part {
        std::string own;
        std::vector<std::string> kernel;
        std::optional<int> status;
    };
    static Part programs_part(const std::string &recv)
    {
        Part part;
        part.own = without_kernel_lines(recv, part.kernel);
        const std::string prompt = "\r\nK24$ ";
        size_t report = part.own.rfind("[exit ");
        if (report != std::string::npos && ends_with(part.own, prompt)) {
            part.status = std::stoi(part.own.substr(report + 6));
            EXPECT_EQ(part.own.substr(report), "[exit " + std::to_string(*part.status) + "]" + prompt);
            part.own.resize(report);
        }
        return part;
    }

    // The kernel's lines of a step are what the stand-in printed for the
    // program's requests.
    void expect_printed(std::vector<std::string> kernel)
    {
        std::vector<std::string> printed = stand_in->take_printed();
        for (auto *lines : {&kernel, &printed})
            for (std::string &l : *lines)
                l = without_uptime(l);
        EXPECT_EQ(printed, kernel) << "the console file's prints";
    }

    TempDir dir;
    std::unique_ptr<ScriptedKcmd> file;
    std::unique_ptr<StandIn> stand_in;
    std::unique_ptr<PtyProgram> prog;
    LineSettings line;
    unsigned short cols = 0, rows = 0;
};

TEST_P(RecordedSerialRun, ProgramSendsTheRecordedBytesForEveryKey)
{
    const std::vector<Step> steps = recorded_run(GetParam());
    ASSERT_GE(steps.size(), 20u) << "the recorded run " << GetParam();
    bool running = false;  // the console program reads the keys
    int sessions = 0, kcmdlogs = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.title);
        if (!running) {
            // A command of the tiny init; what it echoes is the line's.
            std::string command = step.sent.substr(0, step.sent.size() - 1);
            ASSERT_TRUE(ends_with(step.sent, "\r"));
            if (!step.recv) {
                ASSERT_EQ(command, "dmesg") << "only the kernel log is summarised";
                continue;
            }
            ASSERT_TRUE(starts_with(*step.recv, command + "\r\n"));
            std::string after_echo = step.recv->substr(command.size() + 2);
            std::istringstream words(command);
            std::vector<std::string> argv;
            for (std::string w; words >> w;)
                argv.push_back(w);
            if (argv[0] == "runtty")
                argv.erase(argv.begin(), argv.begin() + 2);
            else if (argv[0] == "run")
                argv.erase(argv.begin());

            if (argv[0] == "termios" || argv[0] == "ttyinfo") {
                line = settings_of(after_echo);
                ASSERT_TRUE(line.ok) << after_echo;
                unsigned r = 0, c = 0;
                const char *ws = std::strstr(after_echo.c_str(), "winsize rows=");
                ASSERT_TRUE(ws && std::sscanf(ws, "winsize rows=%u cols=%u", &r, &c) == 2);
                EXPECT_EQ(r, rows);
                EXPECT_EQ(c, cols);
                if (prog) {
                    // The line as it was before the program ran, and as
                    // recorded after.
                    EXPECT_TRUE(same_settings(prog->attributes(), prog->attributes_at_start()));
                    EXPECT_TRUE(same_settings(prog->attributes(), line.t));
                }
            } else if (argv[0] == "winsz") {
                ASSERT_EQ(argv.size(), 3u);
                rows = (unsigned short)std::stoi(argv[1]);
                cols = (unsigned short)std::stoi(argv[2]);
            } else if (argv[0] == "cat" && argv.at(1) == "/proc/kcmdlog") {
                std::vector<std::string> listed;
                std::string rest = after_echo;
                ASSERT_TRUE(ends_with(rest, "K24$ "));
                for (size_t p = 0, e; (e = rest.find("\r\n", p)) != std::string::npos; p = e + 2)
                    listed.push_back(rest.substr(p, e - p));
                EXPECT_EQ(stand_in->write_log(), listed);
                ++kcmdlogs;
            } else if (ends_with(argv[0], "/tarvex")) {
                ASSERT_TRUE(line.ok) << "the line's settings are recorded before the program starts";
                argv.erase(argv.begin());
                Part part = programs_part(after_echo);
                start(argv);
                if (argv.empty()) {
                    ASSERT_FALSE(part.status);
                    ASSERT_TRUE(prog->wait_idle());
                    running = true;
                    ++sessions;
                } else {
                    ASSERT_TRUE(part.status);
                    EXPECT_EQ(prog->wait_exit(), *part.status);
                }
                EXPECT_EQ(visible(prog->take()), visible(part.own));
                expect_printed(part.kernel);
            }
            continue;
        }

        // A key, or keys, typed to the program, one byte at a time.
        ASSERT_TRUE(step.recv);
        Part part = programs_part(*step.recv);
        for (size_t i = 0; i < step.sent.size(); ++i) {
            prog->send(step.sent.substr(i, 1));
            if (i + 1 < step.sent.size() || !part.status) {
                ASSERT_TRUE(prog->wait_idle())
                    << "after byte " << i << "; output " << visible(prog->pending());
            }
        }
        if (part.status) {
            EXPECT_EQ(prog->wait_exit(), *part.status);
            running = false;
        }
        EXPECT_EQ(visible(prog->take()), visible(part.own));
        expect_printed(part.kernel);
    }
    EXPECT_FALSE(running);
    EXPECT_GE(sessions, 1);
    EXPECT_GE(kcmdlogs, 1);
}

INSTANTIATE_TEST_SUITE_P(Real24, RecordedSerialRun, ::testing::Values("A", "B"), [](const auto &info) {
    return std::string(info.param) == "A" ? "OnTheConsole" : "OnItsOwnTty";
});

}  // namespace
