// The tests' shared support: what the console program's end-to-end and screen
// tests, the board's tests and the benchmarks drive programs with (a scripted
// kernel console file, a program run in a pseudo-terminal), and the files and
// processes they look at.
#pragma once

#include "procfile.h"
#include "temp_dir.hpp"

#include <sys/types.h>
#include <csignal>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harness {

using namespace std::chrono_literals;

// Generous: the machine may be loaded, and programs may run under valgrind.
constexpr auto kDeadline = 60s;

bool have_fuse();

using test_support::TempDir;

// The scripted kernel console: `<dir>/endpoint/kcmd`, where the test copy of
// the program looks for it when run in `dir`. Each write() is one request,
// logged whole with its file position; each read() returns the reply to the
// last request whatever the position. Served on a thread of its own.
class ScriptedKcmd {
public:
    struct Access {
        char op;           // 'w' or 'r'
        std::string data;  // the request written; the reply returned
        off_t offset;
        int error;  // the errno injected, or 0
    };
    using Responder = std::function<std::string(const std::string &request)>;

    explicit ScriptedKcmd(const std::string &dir);
    ~ScriptedKcmd();

    bool ok() const { return file_ != nullptr; }
    const std::string &error() const { return error_; }

    // The reply to each request; by default ">", which gives the prompt "> ".
    void respond(Responder responder);
    // The n-th write() or read() (from 1) fails with EIO.
    void fail_write(int n);
    void fail_read(int n);
    // Runs on the serving thread when a request arrives, before it is answered.
    void on_request(std::function<void(const std::string &)> observer);

    std::vector<std::string> requests() const;  // the writes that succeeded
    std::vector<Access> accesses() const;
    // Waits until `n` writes (failed ones included) have been made.
    bool wait_writes(size_t n, std::chrono::milliseconds timeout = kDeadline) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    Responder responder_;
    std::function<void(const std::string &)> observer_;
    int fail_write_ = 0, fail_read_ = 0;
    int writes_ = 0, reads_ = 0;
    std::vector<Access> log_;
    std::string last_reply_;
    std::string error_;
    std::unique_ptr<procfile::ProcFile> file_;
    std::thread thread_;
};

// A program in a fresh pseudo-terminal: its own session, the terminal as its
// controlling terminal and its standard input, output and error.
class PtyProgram {
public:
    struct Options {
        std::vector<std::string> argv;
        std::string cwd;
        unsigned short cols = 80, rows = 24;
        std::vector<std::string> env = {"TERM=xterm", "PATH=/usr/bin:/bin"};
        bool ignore_sighup = false;             // so that closing the terminal is end of input
        std::function<void(termios &)> adjust;  // terminal attributes before the start
        // When the one started is a tool (a tracer) that runs the program as
        // its child: the program's path, to tell that child from others.
        std::string watch_child;
    };

    explicit PtyProgram(Options options);
    ~PtyProgram();  // kills the program if it still runs

    pid_t pid() const { return pid_; }
    pid_t watched() const { return watched_; }

    // One write() of `bytes` to the terminal, as typed.
    void send(const std::string &bytes);
    // The window size changes (the program receives SIGWINCH).
    void resize(unsigned short cols, unsigned short rows);
    // Closes the terminal's master side.
    void hang_up();

    // Waits until the program has read everything sent and waits in a read
    // of standard input again, and its output has been collected.
    bool wait_idle(std::chrono::milliseconds timeout = kDeadline);
    // Waits until the output collected since the last take() ends with or
    // contains `text`.
    bool wait_output_ends(const std::string &text, std::chrono::milliseconds timeout = kDeadline);
    bool wait_output_contains(const std::string &text, std::chrono::milliseconds timeout = kDeadline);
    // The output collected since the last take().
    std::string take();
    std::string pending() const;
    size_t total_output() const;
    // Everything the program has printed since it started, collected now.
    // Safe to call from another thread (a request observer) while the test
    // waits on the program.
    std::string transcript();

    // Waits for the end of the program: its exit status (0-255), 128 + the
    // signal that ended it, or -1 on time-out.
    int wait_exit(std::chrono::milliseconds timeout = kDeadline);
    // Whether a signal ended it (wait_exit then gave 128 + that signal).
    bool ended_by_signal() const { return signaled_; }
    bool running() const { return pid_ > 0 && status_ < 0; }

    // The terminal's attributes, as the program sees them now, and as they
    // were set before it started.
    termios attributes() const;
    const termios &attributes_at_start() const { return at_start_; }
    // Sets them, as another program on the same terminal may.
    void set_attributes(const termios &t);
    // Whether the program catches SIGWINCH, or `signo`, now.
    bool catches_winch() const { return catches(SIGWINCH); }
    bool catches(int signo) const;

    // Read syscalls made so far by the watched program.
    long read_calls() const;

private:
    void collect();
    bool blocked_on_stdin() const;

    Options options_;
    mutable std::mutex out_mu_;  // the master's reads and what they collected
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1, watched_ = -1;
    int status_ = -1;
    bool signaled_ = false;
    long sent_ = 0;  // bytes sent
    long reads_at_start_ = 0;
    std::string output_;
    std::string transcript_;
    size_t total_ = 0;
    termios at_start_{};
};

// The test copy of the console program.
std::string program_path();
// The command that runs the test copy of the program: its path, behind an
// emulator when TARVEX_TEST_EMULATOR names one (its words split at spaces: the
// emulator and its options). TARVEX_TEST_PROGRAM, when set, replaces the path
// (the board's build of the program, run under qemu).
std::vector<std::string> program_command();

// Makes the program's `n`-th write to the kernel console file (from 1) write
// only its first `keep` bytes and return that count. False when that cannot be
// done: the program runs under an emulator, which preloads nothing.
bool shorten_write(PtyProgram::Options &options, int n, int keep);

// Prints bytes readably: control characters escaped.
std::string visible(const std::string &bytes);

// A file's bytes as they are; empty when it cannot be read.
std::string read_file(const std::string &path);
// The processes `pid` started that still run (or are not yet waited for).
std::vector<pid_t> children_of(pid_t pid);

}  // namespace harness
