// The board's event loop: one thread serves the kernel console file and runs
// the board's clock, like the board's uniprocessor kernel, so no request is
// handled in the middle of a timer callback.
//
// The loop sleeps in poll() until the board's next event is due (a timerfd
// set to that tick's absolute time), a request arrives, or it is told to
// stop. Real ticks are counted from a monotonic start time, never by adding
// up sleeps, so the board's clock does not drift from the wall clock.
#pragma once

#include "procfile.h"
#include "console/session.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "gdb/debugger.hpp"

namespace board {

// The terminal of the serial console. Written without blocking the loop: what
// the terminal cannot take yet waits in a queue (bounded; beyond it output is
// dropped with a note), and is pushed out before each reply.
class Terminal {
public:
    // A terminal is reopened for a file description of its own, so that its
    // non-blocking mode does not reach the shell sharing it.
    explicit Terminal(int fd);
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    void write(std::string_view bytes);
    // Writes what waits, for at most `timeout`.
    void flush(std::chrono::milliseconds timeout);
    bool pending() const { return !queue_.empty(); }
    int fd() const { return fd_; }
    // Pushes out what the terminal takes now.
    void push();

private:
    static constexpr size_t MAX_QUEUE = 1 << 20;
    int fd_ = -1;
    bool own_ = false;
    bool lost_ = false;
    std::string queue_;
};

struct ServerOptions {
    std::string mount_dir;  // the console file is <mount_dir>/<name>
    std::string name = "kcmd";
    ModuleSource modules;
    int console_fd = 1;      // the serial console's terminal
    // The clock moves only when a command moves it, never with real time.
    bool manual_clock = false;
    // A request is being answered (true) or done (false).
    std::function<void(bool)> on_busy;
    // A request was answered: whether its command succeeded.
    std::function<void(bool ok)> on_result;
    // True once the operator asked to stop the command under way.
    std::function<bool()> interrupted;
    // A GDB server for the emulated CPU on [HOST:]PORT (empty: none); with
    // gdb_wait the boot's first module instruction waits for a client.
    std::string gdb;
    bool gdb_wait = false;
    std::function<void()> on_gdb_kill;
};

class Server {
public:
    // Mounts the console file and boots the board. Null, with the reason,
    // when the file cannot be mounted.
    static std::unique_ptr<Server> start(ServerOptions options, std::string *error);
    // Unmounts the file.
    ~Server();

    // Serves until stop(), until the operator leaves the console, or until
    // the file is unmounted from outside. True when the operator left.
    bool run();
    // Safe from a signal handler and from another thread.
    void stop();

    struct Stats {
        uint64_t wakeups = 0;   // returns from poll()
        uint64_t requests = 0;  // requests answered
    };
    Stats stats() const { return {wakeups_.load(), requests_.load()}; }
    std::string path() const { return file_->path(); }

    // The board's real tick now.
    RealTime real_ticks() const;

private:
    Server() = default;
    void arm_timer();

    int64_t start_ns_ = 0;  // CLOCK_MONOTONIC of real tick 0; later by each stop of the CPU
    int64_t stopped_ns_ = 0;  // when the CPU stopped, while it stands
    bool stopped_ = false;
    bool manual_clock_ = false;
    bool left_ = false;
    int64_t progress_ns_ = 0;  // when progress was last shown
    std::unique_ptr<Terminal> terminal_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<Debugger> debugger_;
    std::unique_ptr<procfile::ProcFile> file_;
    int timer_fd_ = -1;
    int stop_fd_ = -1;
    std::atomic<uint64_t> wakeups_{0}, requests_{0};
};

}  // namespace board
