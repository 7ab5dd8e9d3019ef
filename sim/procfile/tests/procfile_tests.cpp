// Tests of the proc-like file: request and reply semantics, injected
// failures, the caller-driven event loop, and recovery from a stale mount.

#include "procfile.h"

#include "cannot_run.h"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// These tests mount a real FUSE file in a temporary directory and talk to it with plain system
// calls. Most go through a helper that runs the server on its own thread and answers each request
// with a fixed prefix plus the request; the event-loop test instead polls and serves on the test
// thread while a client thread does the I/O. The fixture owns the directory, so it outlives the
// server that a test body creates, and the unmount comes before the directory is removed.
bool have_fuse() { return access("/dev/fuse", R_OK | W_OK) == 0; }

using test_support::TempDir;

// A file served on its own thread; `requests` logs every write whole.
class Served {
public:
    // `fail_write` is the number, from 1, of the write to fail with EIO; 0 fails none, because the
    // count is already at least 1 when it is compared.
    Served(const std::string &dir, procfile::ReadHook on_read = nullptr, int fail_write = 0)
    {
        procfile::Options o;
        o.mount_dir = dir + "/mnt";
        o.on_write = [this, fail_write](std::string_view req, off_t, std::string &reply) {
            requests.emplace_back(req);
            if ((int)requests.size() == fail_write)
                return -EIO;
            reply = "reply to " + std::string(req);
            return 0;
        };
        o.on_read = std::move(on_read);
        std::string error;
        file = procfile::ProcFile::mount(std::move(o), &error);
        EXPECT_TRUE(file) << error;
        if (file)
            thread = std::thread([this] { file->run(); });
    }
    ~Served()
    {
        // The server thread must have left run() before `file` is destroyed, since that unmounts;
        // destroying a thread still joinable would also end the process.
        if (file) {
            file->stop();
            thread.join();
        }
    }

    std::unique_ptr<procfile::ProcFile> file;
    std::thread thread;
    std::vector<std::string> requests;  // read only once the writer is done
};

// pread leaves the file position alone. A failed read also comes back as an empty string, so tests
// of read errors call pread themselves.
std::string read_at(int fd, off_t off, size_t size = 256)
{
    std::string s(size, '\0');
    ssize_t n = pread(fd, s.data(), size, off);
    s.resize(n < 0 ? 0 : n);
    return s;
}

class ProcFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_fuse())
            SKIP_OR_FAIL_IN_CI("/dev/fuse is not available");
    }
    TempDir dir;
};

TEST_F(ProcFileTest, EachWriteIsOneRequestAndReadsReturnItsReply)
{
    Served s(dir.path());
    ASSERT_TRUE(s.file);
    int fd = open(s.file->path().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);

    EXPECT_EQ(read_at(fd, 0), "") << "no request yet";
    // The NUL inside shows that the length counts, not a terminator: 6 bytes here, and 9 of prefix
    // plus 6 make the 15 expected below.
    ASSERT_EQ(write(fd, "show\0x", 6), 6);
    EXPECT_EQ(read_at(fd, 0), std::string("reply to show\0x", 15));
    EXPECT_EQ(read_at(fd, 1000), std::string("reply to show\0x", 15)) << "whatever the offset";
    EXPECT_EQ(read_at(fd, 0, 5), "reply") << "at most what was asked";

    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    ASSERT_EQ(write(fd, "ab\n", 3), 3);
    char buf[64];
    // The write moved the position to 3, yet the whole reply of 9 + 3 = 12 bytes arrives.
    EXPECT_EQ(read(fd, buf, sizeof buf), 12);
    EXPECT_EQ(std::string(buf, 12), "reply to ab\n");

    // Another open file has replies of its own.
    int other = open(s.file->path().c_str(), O_RDWR);
    ASSERT_EQ(write(other, "x", 1), 1);
    EXPECT_EQ(read_at(other, 0), "reply to x");
    EXPECT_EQ(read_at(fd, 0), "reply to ab\n");
    close(other);
    close(fd);

    EXPECT_EQ(s.requests, (std::vector<std::string>{std::string("show\0x", 6), "ab\n", "x"}));
    struct stat st;
    ASSERT_EQ(stat(s.file->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666);
}

TEST_F(ProcFileTest, InjectedFailures)
{
    std::atomic<int> reads{0};
    // The second read and the second write fail, each counted separately: reads go good, EIO,
    // good.
    Served s(
        dir.path(), [&](off_t, size_t) { return ++reads == 2 ? -EIO : 0; }, 2);
    ASSERT_TRUE(s.file);
    int fd = open(s.file->path().c_str(), O_RDWR);
    ASSERT_EQ(write(fd, "one", 3), 3);
    EXPECT_EQ(read_at(fd, 0), "reply to one");

    errno = 0;
    EXPECT_EQ(write(fd, "two", 3), -1);
    EXPECT_EQ(errno, EIO);
    char c;
    EXPECT_EQ(pread(fd, &c, 1, 0), -1) << "second read fails";
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(read_at(fd, 0), "reply to one") << "a failed write keeps the last reply";
    close(fd);
}

TEST_F(ProcFileTest, DrivenByTheCallersEventLoop)
{
    procfile::Options o;
    o.mount_dir = dir.path() + "/mnt";
    o.on_write = [](std::string_view req, off_t, std::string &reply) {
        reply = std::string(req) + "!";
        return 0;
    };
    auto file = procfile::ProcFile::mount(std::move(o));
    ASSERT_TRUE(file);

    // A client on another thread; this thread serves it from its own poll
    // loop, as an event loop with a timer would.
    std::string got;
    std::atomic<bool> done{false};
    std::thread client([&] {
        int fd = open(file->path().c_str(), O_RDWR);
        if (write(fd, "ping", 4) == 4)
            got = read_at(fd, 0);
        close(fd);
        // Set last, so the loop keeps serving through the close as well.
        done = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        pollfd p{file->fd(), POLLIN, 0};
        // The 10 ms limit lets the loop look at `done` and the deadline again when no request
        // comes.
        if (poll(&p, 1, 10) > 0) {
            ASSERT_GE(file->process_pending(), 0);
        }
    }
    client.join();
    EXPECT_EQ(got, "ping!");
    EXPECT_EQ(file->process_pending(), 0) << "nothing left, and it does not block";
}

TEST_F(ProcFileTest, RecoversAStaleMountOfAKilledServer)
{
    std::string mnt = dir.path() + "/mnt";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        procfile::Options o;
        o.mount_dir = mnt;
        auto file = procfile::ProcFile::mount(std::move(o));
        char c = file ? 1 : 0;
        (void)!write(ready[1], &c, 1);
        if (file)
            file->run();
        // Leaves without running destructors or returning into the test runner's copy in the
        // child.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 1);
    kill(pid, SIGKILL);
    // Once the child is reaped its FUSE descriptor is closed, so the stat below meets a dead
    // server.
    waitpid(pid, nullptr, 0);

    struct stat st;
    EXPECT_NE(stat(mnt.c_str(), &st), 0);
    EXPECT_EQ(errno, ENOTCONN) << "the mount is stale";

    // Mounts on the same `mnt` directory, so this succeeds only if the stale mount is detached
    // first.
    Served s(dir.path());
    ASSERT_TRUE(s.file);
    int fd = open(s.file->path().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "hi", 2), 2);
    EXPECT_EQ(read_at(fd, 0), "reply to hi");
    close(fd);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
