// The board's event loop on a real console file and the real clock: requests
// answered through the file with the command output on the terminal first,
// the board's clock against the wall clock, sleeping between events, and the
// way out.
#include "launcher/server.hpp"

#include "harness.h"
#include "tmux.h"

#include "cannot_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Served : ::testing::Test {
    harness::TempDir dir;
    int console[2] = {-1, -1};  // the serial console's terminal: a pipe here
    std::unique_ptr<board::Server> server;
    std::thread loop;
    Clock::time_point before_start, after_start;
    int fd = -1;  // the console file, as the shell holds it

    void SetUp() override
    {
        if (!harness::have_fuse())
            SKIP_OR_FAIL_IN_CI("/dev/fuse is not available");
        ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
        fcntl(console[0], F_SETFL, O_NONBLOCK);
        fcntl(console[1], F_SETPIPE_SZ, 1 << 20);
        board::ServerOptions o;
        o.mount_dir = dir.path() + "/proc";
        o.console_fd = console[1];
        std::string error;
        before_start = Clock::now();
        server = board::Server::start(o, &error);
        after_start = Clock::now();
        ASSERT_TRUE(server) << error;
        loop = std::thread([this] { server->run(); });
        fd = open((dir.path() + "/proc/kcmd").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
    }

    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        if (server) {
            server->stop();
            loop.join();
            server.reset();
        }
        for (int f : console)
            if (f >= 0)
                close(f);
    }

    // One exchange as the shell makes it.
    std::string ask(std::string_view request)
    {
        EXPECT_EQ(write(fd, request.data(), request.size()), ssize_t(request.size()));
        char reply[257];
        ssize_t n = read(fd, reply, 256);
        lseek(fd, 0, SEEK_SET);
        return n > 0 ? std::string(reply, size_t(n)) : std::string();
    }

    // What reached the terminal so far.
    std::string terminal()
    {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(console[0], buf, sizeof buf)) > 0)
            out.append(buf, size_t(n));
        return out;
    }

    bool mounted()
    {
        struct stat here, up;
        return stat((dir.path() + "/proc").c_str(), &here) == 0 && stat(dir.path().c_str(), &up) == 0 &&
               here.st_dev != up.st_dev;
    }
};

TEST_F(Served, AnswersThroughTheFileWithTheOutputOnTheTerminalFirst)
{
    // The terminal here is a pipe: lines end in LF alone.
    EXPECT_NE(terminal().find("board: boot 1\n"), std::string::npos);
    EXPECT_EQ(terminal().find('\r'), std::string::npos);
    EXPECT_EQ(ask(std::string_view("\n\0", 2)), "kcmd>");
    EXPECT_EQ(ask("lsmod\n"), "kcmd>");
    // Printed before the reply was given: there when the reply is read.
    std::string shown = terminal();
    EXPECT_NE(shown.find("Module"), std::string::npos) << shown;
    EXPECT_NE(shown.find("zonelit"), std::string::npos) << shown;
    EXPECT_EQ(ask("ins\t\n"), "kcmd>\tinsmod ");
    EXPECT_EQ(ask("lsmod "), "kcmd>");  // one-shot
    EXPECT_EQ(server->stats().requests, 4u);
}

TEST_F(Served, BoardClockKeepsToTheWallClock)
{
    std::this_thread::sleep_for(1500ms);
    terminal();
    auto asked = Clock::now();
    ask("uptime\n");
    auto answered = Clock::now();
    unsigned long long ticks = 0;
    std::string shown = terminal();
    ASSERT_EQ(std::sscanf(shown.c_str() + shown.find("("), "(%llu ticks)", &ticks), 1) << shown;
    auto in_ticks = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 10;
    };
    // Real tick 0 lies between the two ends of the start.
    EXPECT_GE((long long)ticks, in_ticks(asked - after_start) - 1);
    EXPECT_LE((long long)ticks, in_ticks(answered - before_start) + 1);
}

TEST_F(Served, SleepsUntilTheNextEventAndNotAtAllWhenNothingIsDue)
{
    // Running: brdio polls 20 times a second, the watchdog checks and the
    // keeper's requests come every 5 s. A loop that spun would wake up
    // thousands of times.
    auto start = Clock::now();
    auto before = server->stats();
    std::this_thread::sleep_for(1s);
    auto after = server->stats();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(after.requests, before.requests);
    EXPECT_LE(after.wakeups - before.wakeups, uint64_t(seconds * 21) + 3);
    EXPECT_GE(after.wakeups - before.wakeups, 1u);

    // Idle: no module, no keeper, nothing due.
    for (const char *line :
         {"watchdog off\n", "rmmod zonelit\n", "rmmod wlandrv\n", "rmmod brdio\n", "rmmod tickguard\n"})
        ask(line);
    ASSERT_NE(ask("lsmod\n"), "");
    ASSERT_NE(terminal().find("no modules loaded"), std::string::npos);
    before = server->stats();
    std::this_thread::sleep_for(500ms);
    after = server->stats();
    EXPECT_LE(after.wakeups - before.wakeups, 1u);
}

TEST_F(Served, StopsAndUnmounts)
{
    ASSERT_TRUE(mounted());
    close(fd);
    fd = -1;
    server->stop();
    loop.join();
    server.reset();
    EXPECT_FALSE(mounted());
}

TEST_F(Served, EndsWhenTheFileIsUnmountedFromOutside)
{
    close(fd);
    fd = -1;
    int status = -1;
    harness::run({"fusermount3", "-uz", dir.path() + "/proc"}, &status);
    ASSERT_EQ(status, 0);
    loop.join();  // run() returned by itself
    server.reset();
    EXPECT_FALSE(mounted());
}

}  // namespace
