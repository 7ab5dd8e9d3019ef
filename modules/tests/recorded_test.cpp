// brdio and tickguard held to what the same objects did on a real 2.4 kernel
// (tests/real-2.4-recording), on either flavour and under both forms of the
// user limit, which gave the same output there.
//
// The recordings were made on a board with no GPIO block: its reads give 0,
// so the reset button reads as pressed from boot. Here the button is pressed
// before the load where a recording shows what that did.
#include "fixture.hpp"
#include "recording.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace board_test {
namespace {

using recording::block_after;

struct LimitForm {
    const char *name;
    uint32_t limit;
};

void PrintTo(const LimitForm &f, std::ostream *os) { *os << f.name; }

const LimitForm limit_forms[] = {{"UserAllOnes", contract::USER_LIMIT_ALL_ONES},
                                 {"UserSignBit", contract::USER_LIMIT_SIGN_BIT}};

// The first line of a recording that holds `marker`, from the marker on.
std::string from(const std::vector<std::string> &lines, const std::string &marker)
{
    for (const std::string &line : lines)
        if (auto at = line.find(marker); at != std::string::npos)
            return line.substr(at);
    ADD_FAILURE() << "no line of the recording holds " << marker;
    return {};
}

// The number right after `marker` in the first line that holds it.
double number_after(const std::vector<std::string> &lines, const std::string &marker)
{
    std::string text = from(lines, marker);
    if (text.empty())
        return NAN;
    char *end = nullptr;
    double value = std::strtod(text.c_str() + marker.size(), &end);
    EXPECT_NE(end, text.c_str() + marker.size()) << "no number after " << marker;
    return value;
}

// The number right before `marker` in the first line that holds it.
double number_before(const std::vector<std::string> &lines, const std::string &marker)
{
    for (const std::string &line : lines)
        if (auto at = line.find(marker); at != std::string::npos) {
            std::string before = line.substr(0, at);
            std::string word = before.substr(before.find_last_of(' ') + 1);
            char *end = nullptr;
            double value = std::strtod(word.c_str(), &end);
            EXPECT_TRUE(!word.empty() && *end == 0) << "no number before " << marker;
            return value;
        }
    ADD_FAILURE() << "no line of the recording holds " << marker;
    return NAN;
}

constexpr unsigned long USED_ONCE = 0x10;  // of the module record's flags

// A time of a recording, 0.01 s apart (HZ = 100), in ticks.
uint64_t ticks(double s) { return uint64_t(std::llround(s * double(contract::HZ))); }

// The recorded serial bytes of a kernel line, "\n\r" at its end as the serial
// console writes it, as the kernel's log holds it.
std::string logged(const std::string &recorded)
{
    auto bytes = recording::bytes_of(recorded);
    EXPECT_TRUE(bytes && bytes->size() >= 2 && bytes->substr(bytes->size() - 2) == "\n\r") << recorded;
    return bytes ? bytes->substr(0, bytes->size() - 1) : std::string();
}

struct Recorded : ::testing::TestWithParam<LimitForm>, Fixture {
    Recorded() { k.set_user_limit(GetParam().limit); }

    // A /proc/modules line: the module's use count, and "(unused)" until its
    // first use.
    void expect_modules_line(const std::string &line)
    {
        char name[32] = "";
        int uses = -1, end = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%31s %*u %d%n", name, &uses, &end), 2) << line;
        std::string rest = line.substr(size_t(end));
        ASSERT_TRUE(rest.empty() || rest == " (unused)") << line;
        EXPECT_EQ(k.use_count(name), uses) << line;
        EXPECT_EQ((k.module_flags(name) & USED_ONCE) == 0, !rest.empty()) << line;
    }

    std::vector<std::string> lines_since(size_t from) const
    {
        return std::vector<std::string>(k.log().begin() + long(from), k.log().end());
    }
};

// ---- brdio ----

const std::vector<std::string> brdio_recording = recording::lines_of("brdio-requests.txt");

constexpr uint32_t ARGUMENT = DATA_PAGE, BLOCK = DATA_PAGE + 0x10, ANSWER = DATA_PAGE + 0x20;
constexpr uint32_t ANSWER_PRESET = 0x5a5a5a5au;

// The test program's requests, by the names it prints them under.
struct RecordedRequest {
    const char *label;
    uint32_t cmd;
    uint32_t arg;  // ARGUMENT: the word that points at the request block
    int32_t subcommand;
    uint32_t answer_at;
    bool shows_answer;
};

const RecordedRequest brdiotest[] = {
    {"T1 cmd2 restore", BRDIO_IOC_PRIVATE, ARGUMENT, GET_RESTORE, ANSWER, true},
    {"T2 arg=0x80000000", BRDIO_IOC_PRIVATE, 0x80000000u, GET_RESTORE, ANSWER, false},
    {"T3 arg=0x00001000 (unmapped)", BRDIO_IOC_PRIVATE, 0x00001000u, GET_RESTORE, ANSWER, false},
    {"T3b cmd2 value_addr=0x2000 (unmapped)", BRDIO_IOC_PRIVATE, ARGUMENT, GET_RESTORE, 0x2000u, false},
    {"T4 req 0x80044802", 0x80044802u, ARGUMENT, GET_RESTORE, ANSWER, false},
    {"T4b req 0x80045401", 0x80045401u, ARGUMENT, GET_RESTORE, ANSWER, false},
    {"T4c req 0x80044800", 0x80044800u, ARGUMENT, GET_RESTORE, ANSWER, false},
    {"T5 cmd7", BRDIO_IOC_PRIVATE, ARGUMENT, 7, ANSWER, false},
};

struct BrdioAsRecorded : Recorded {
    int fd = -1;

    void load_and_open()
    {
        ASSERT_EQ(k.insmod("brdio"), 0);
        fd = k.open(user(k.init_task()), "brdio");
        ASSERT_GE(fd, 0);
    }

    // What the test program printed, each kernel line where the console
    // showed it: during the request, before the request's own line.
    std::vector<std::string> run_brdiotest()
    {
        std::vector<std::string> out;
        sim::AddressSpace &memory = k.init_task().memory;
        for (const RecordedRequest &r : brdiotest) {
            memory.write32(ARGUMENT, BLOCK);
            memory.write32(BLOCK, uint32_t(r.subcommand));
            memory.write32(BLOCK + 4, r.answer_at);
            memory.write32(ANSWER, ANSWER_PRESET);
            size_t before = k.log().size();
            int rc = k.ioctl(fd, r.cmd, r.arg);
            for (const std::string &line : lines_since(before))
                out.push_back(line.substr(0, line.size() - 1));
            char text[160];
            int n = std::snprintf(text, sizeof text, "%s: ret=%d errno=%d", r.label, rc < 0 ? -1 : rc,
                                  rc < 0 ? -rc : 0);
            if (r.shows_answer) {
                uint32_t answer = 0;
                memory.read32(ANSWER, answer);
                std::snprintf(text + n, sizeof text - size_t(n), " val=%u (was 0x%08x)", answer,
                              ANSWER_PRESET);
            }
            out.push_back(text);
        }
        EXPECT_TRUE(k.unfinished_line().empty());
        return out;
    }

    // The node as `ls` showed it: mode, major and minor.
    void expect_recorded_node()
    {
        unsigned mode = 0, major = 0, minor = 0;
        char name[32] = "";
        ASSERT_EQ(std::sscanf(from(brdio_recording, "mode=0").c_str(),
                              "mode=%o uid=0 gid=0 dev=%u,%u /dev/%31s", &mode, &major, &minor, name),
                  4);
        auto nodes = k.devfs_nodes();
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].name, name);
        EXPECT_EQ(nodes[0].mode, mode);
        EXPECT_EQ(nodes[0].major, major);
        EXPECT_EQ(nodes[0].minor, minor);
        EXPECT_EQ(k.chrdev_name(major), "brdio");
    }
};

TEST_P(BrdioAsRecorded, RequestsGiveTheRecordedResultsAndKernelLines)
{
    ASSERT_EQ(k.insmod("brdio"), 0);
    expect_recorded_node();
    expect_modules_line(block_after(brdio_recording, "$ cat /proc/modules", "$ ").at(0));
    // Its symbols in the kernel's table but the loader's own (__insmod_*).
    std::vector<std::string> exported;
    for (const std::string &line : block_after(brdio_recording,
                                               "$ cat /proc/ksyms      (only the module's lines; "
                                               "the rest is the kernel's own table)",
                                               "   ("))
        if (line.find(" __insmod_") == std::string::npos)
            exported.push_back(line.substr(line.find(' ') + 1, line.find('\t') - line.find(' ') - 1));
    auto exports = k.exports("brdio");
    std::sort(exported.begin(), exported.end());
    std::sort(exports.begin(), exports.end());
    EXPECT_EQ(exports, exported);

    fd = k.open(user(k.init_task()), "brdio");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(run_brdiotest(), block_after(brdio_recording, "$ brdiotest /dev/brdio", "[exit "));
    EXPECT_EQ(k.close(fd), 0);
    expect_modules_line(
        block_after(brdio_recording,
                    "$ cat /proc/modules    (after the device had been opened once: \"(unused)\" gone)",
                    "3. ")
            .at(0));

    // The kernel's log since boot: the lines the requests printed, at the
    // default level, which the log keeps without a level of its own.
    std::vector<std::string> dmesg;
    for (const std::string &line : block_after(
             brdio_recording, "Kernel log afterwards (dmesg, after the boot lines), exactly:", "$ ")) {
        ASSERT_EQ(line.rfind("<4>", 0), 0u) << line;
        dmesg.push_back(line.substr(3) + "\n");
    }
    EXPECT_EQ(k.log(), dmesg);
    // As the serial console showed them, in the order printed.
    std::vector<std::string> console;
    for (const std::string &line :
         block_after(brdio_recording, "Exact console bytes of the kernel lines:", "Kernel log afterwards"))
        console.push_back(logged(line.substr(line.find_first_not_of(' '))));
    EXPECT_EQ(k.log(), console);
    EXPECT_TRUE(k.restarts().empty());
}

TEST_P(BrdioAsRecorded, UnloadRemovesTheNodeAndTheMajorAndAReloadAnswersAlike)
{
    ASSERT_EQ(k.insmod("brdio"), 0);
    expect_recorded_node();
    const unsigned major = k.devfs_nodes().at(0).major;
    ASSERT_EQ(k.rmmod("brdio"), 0);
    EXPECT_FALSE(k.loaded("brdio"));
    EXPECT_TRUE(k.devfs_nodes().empty());
    EXPECT_FALSE(k.chrdev_name(major));
    EXPECT_TRUE(k.log().empty()) << "the unload prints nothing";

    load_and_open();
    expect_recorded_node();
    // The second run of the test program, after the reload.
    EXPECT_EQ(run_brdiotest(), block_after(brdio_recording, "$ brdiotest /dev/brdio", "[exit ", 2));
    EXPECT_EQ(k.close(fd), 0);
    EXPECT_EQ(k.rmmod("brdio"), 0);
    EXPECT_TRUE(k.devfs_nodes().empty());
}

TEST_P(BrdioAsRecorded, ButtonPressedFromBootIsAnnouncedEvery50msFrom9sAfterTheLoad)
{
    const std::string line = logged(from(brdio_recording, "b'#      << RESET TO DEFAULT"));
    const double start = number_after(brdio_recording, "Start: ");
    // The recorded lines' mean period.
    unsigned count = 0;
    double first = 0, last = 0;
    ASSERT_EQ(std::sscanf(from(brdio_recording, "stock: ").c_str(), "stock: %u lines %lf..%lf s", &count,
                          &first, &last),
              3);
    const double period = (last - first) / (count - 1);

    std::vector<uint64_t> at;
    k.on_log([&](const std::string &text) {
        EXPECT_EQ(text, line);
        at.push_back(k.now());
    });
    k.gpio().press_button();
    ASSERT_EQ(k.insmod("brdio"), 0);
    k.advance(ticks(start + 20 * period));
    ASSERT_GE(at.size(), 10u);
    // Timed on the serial line from the loader's return, which follows the
    // load: no earlier, and within two ticks.
    const double first_line = double(at[0]) / double(contract::HZ);
    EXPECT_GE(first_line, start - 1e-9);
    EXPECT_LE(first_line, start + 0.02);
    for (size_t i = 1; i < at.size(); ++i)
        EXPECT_NEAR(double(at[i] - at[i - 1]) / double(contract::HZ), period, 0.001) << "line " << i;
    EXPECT_TRUE(k.restarts().empty());
}

INSTANTIATE_TEST_SUITE_P(LimitForms, BrdioAsRecorded, ::testing::ValuesIn(limit_forms),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- tickguard ----

const std::vector<std::string> tickguard_recording = recording::lines_of("tickguard.txt");

using TickguardAsRecorded = Recorded;

// Recorded with brdio loaded as well, printing its reset line; no recording
// has tickguard alone, so it is loaded alone here and the restart is its own.
TEST_P(TickguardAsRecorded, WithoutAKeeperRestarts25sAfterTheLoadSayingSoOnce)
{
    const double restart = number_before(tickguard_recording, " s since tickguard load");
    const std::string line = logged(from(tickguard_recording, "b'<<< "));

    ASSERT_EQ(k.insmod("tickguard"), 0);
    while (k.restarts().empty() && k.now() < ticks(2 * restart))
        k.advance(1);
    ASSERT_EQ(k.restarts().size(), 1u);
    EXPECT_EQ(k.restarts()[0].kind, sim::Restart::Kind::MachineRestart);
    // Timed on the serial line from the loader's report, which follows the
    // load: no earlier, and within a tick.
    const double at = double(k.restarts()[0].tick) / double(contract::HZ);
    EXPECT_GE(at, restart - 1e-9);
    EXPECT_LE(at, restart + 0.01);
    EXPECT_EQ(k.log(), std::vector<std::string>{line});
}

TEST_P(TickguardAsRecorded, RequestsEvery5sKeepTheBoardUpAndItUnloadsOnceClosed)
{
    const auto &rec = tickguard_recording;
    const auto timing = block_after(rec, "Timing (stock; boot clock: uptime = t - 29.11):", "kernel log");
    const double load = number_after(timing, "tickguard loaded t=");
    const double open = number_after(timing, "wdopen ");
    const double first_request = number_after(timing, "first ioctl ");
    double keep_first = 0, keep_last = 0, period = 0;
    ASSERT_EQ(std::sscanf(from(timing, "keeper results received at ").c_str(),
                          "keeper results received at %lf, %*f, ... %lf (every %lf s", &keep_first,
                          &keep_last, &period),
              3);
    const double close = number_after(timing, "wdclose ");
    const double unload = number_after(timing, "rmmod returned ");
    const double idle = number_before(timing, " s with no module: no restart");
    unsigned plain_request = 0;
    ASSERT_EQ(std::sscanf(from(rec, "ioctl(fd, 0x").c_str(), "ioctl(fd, %x, 0)", &plain_request), 1);
    auto since_load = [&](double t) { return ticks(t - load); };

    ASSERT_EQ(k.insmod("tickguard"), 0);
    expect_modules_line(block_after(rec, "$ cat /proc/modules", "The module prints").at(0));
    k.advance_to(since_load(open));
    int fd = k.open(k.init_task(), WATCHDOG_MAJOR, 0);
    ASSERT_GE(fd, 0);

    // The requests before the keeper's, each as recorded.
    k.advance_to(since_load(first_request));
    const std::pair<const char *, uint32_t> requests[] = {{"$ wdioctl", plain_request},
                                                          {"$ wdioctl 0x12345678", 0x12345678u}};
    for (auto [command, cmd] : requests) {
        int ret = -2, err = -1;
        std::string result = block_after(rec, command, "$ ").at(0);
        ASSERT_EQ(std::sscanf(result.c_str(), "wdioctl ret=%d errno=%d", &ret, &err), 2) << result;
        EXPECT_EQ(k.ioctl(fd, cmd, 0), ret < 0 ? -err : ret) << command;
    }
    auto busy = block_after(rec, "$ rmmod tickguard", "$ ");
    ASSERT_EQ(busy.size(), 2u);
    EXPECT_EQ(busy[0], std::string("tickguard: ") + std::strerror(EBUSY));
    EXPECT_EQ(k.rmmod("tickguard"), -EBUSY);
    expect_modules_line(block_after(rec, "$ cat /proc/modules", "$ ", 2).at(0));

    // The keeper: a request every 5 s or so, each as recorded, and no restart.
    auto keeps = block_after(rec, "$ wdkeep 40", "$ ");
    ASSERT_GE(keeps.size(), 2u);
    EXPECT_NEAR(keep_first + period * double(keeps.size() - 1), keep_last, 0.05);
    for (size_t i = 0; i < keeps.size(); ++i) {
        unsigned t = 0;
        int ret = -2;
        ASSERT_EQ(std::sscanf(keeps[i].c_str(), "keep t=%u ret=%d", &t, &ret), 2) << keeps[i];
        k.advance_to(since_load(keep_first + period * double(i)));
        EXPECT_EQ(k.ioctl(fd, 0, 0), ret) << keeps[i];
    }

    k.advance_to(since_load(close));
    EXPECT_EQ(k.close(fd), 0);
    expect_modules_line(block_after(rec, "$ cat /proc/modules", "$ ", 3).at(0));
    k.advance_to(since_load(unload));
    EXPECT_EQ(k.rmmod("tickguard"), 0);
    k.advance(ticks(idle));
    EXPECT_TRUE(k.restarts().empty());
    EXPECT_TRUE(k.log().empty()) << "tickguard logs nothing for its device";
}

INSTANTIATE_TEST_SUITE_P(LimitForms, TickguardAsRecorded, ::testing::ValuesIn(limit_forms),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace board_test
