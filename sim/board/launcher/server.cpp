#include "server.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace board {

namespace {

constexpr int64_t NS_PER_TICK = 1000000000 / int64_t(HZ);

int64_t monotonic_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

// ---- the terminal ----

Terminal::Terminal(int fd)
{
    if (isatty(fd)) {
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        own_ = fd_ >= 0;
    }
    if (!own_)
        fd_ = fd;  // a pipe or file: shared with others, so written blocking
}

Terminal::~Terminal()
{
    flush(std::chrono::milliseconds(500));
    if (own_)
        close(fd_);
}

void Terminal::write(std::string_view bytes)
{
    if (queue_.size() + bytes.size() > MAX_QUEUE) {
        if (!lost_)
            queue_ += "\r\n[console output lost: the terminal does not take it]\r\n";
        lost_ = true;
        return;
    }
    lost_ = false;
    // The console ends lines in CR LF, as a terminal in per-key mode needs;
    // a terminal that turns LF into CR LF itself (the shell between lines)
    // gets LF alone, or the line would end in CR CR LF.
    termios t;
    if (own_ && tcgetattr(fd_, &t) == 0 && (t.c_oflag & OPOST) && (t.c_oflag & ONLCR)) {
        std::string plain(bytes);
        for (size_t at; (at = plain.find("\r\n")) != std::string::npos;)
            plain.erase(at, 1);
        queue_.append(plain);
    } else {
        queue_.append(bytes);
    }
    push();
}

void Terminal::push()
{
    while (!queue_.empty()) {
        ssize_t n = ::write(fd_, queue_.data(), queue_.size());
        if (n > 0) {
            queue_.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        queue_.clear();  // the terminal is gone: nobody will see it
        return;
    }
}

void Terminal::flush(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    push();
    while (!queue_.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, int(left.count())) < 0 && errno != EINTR)
            return;
        push();
    }
}

// ---- the loop ----

std::unique_ptr<Server> Server::start(ServerOptions options, std::string *error)
{
    std::unique_ptr<Server> s(new Server);
    s->timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    s->stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s->timer_fd_ < 0 || s->stop_fd_ < 0) {
        if (error)
            *error = std::string("cannot serve the console file: timerfd/eventfd: ") + std::strerror(errno);
        return nullptr;
    }
    s->terminal_ = std::make_unique<Terminal>(options.console_fd);

    procfile::Options file;
    file.mount_dir = options.mount_dir;
    file.name = options.name;
    file.mode = 0600;
    Server *self = s.get();
    file.on_write = [self, busy = options.on_busy, result = options.on_result](std::string_view request,
                                                                               off_t, std::string &reply) {
        ++self->requests_;
        self->progress_ns_ = 0;
        if (busy)
            busy(true);
        KernelConsole &console = self->session_->console();
        reply = console.request(request);
        if (result)
            result(!console.failed());
        if (busy)
            busy(false);
        // Everything the command printed is on the terminal before the shell
        // shows its prompt.
        self->terminal_->flush(std::chrono::seconds(2));
        return 0;
    };
    s->file_ = procfile::ProcFile::mount(std::move(file), error);
    if (!s->file_) {
        if (error)
            *error = "cannot serve the console file: " + *error;
        return nullptr;
    }

    s->start_ns_ = monotonic_ns();
    s->manual_clock_ = options.manual_clock;
    SessionOptions o;
    o.board.modules = options.modules;
    if (!options.gdb.empty()) {
        DebuggerOptions d;
        d.where = options.gdb;
        d.wait = options.gdb_wait;
        d.say = [self](const std::string &line) {
            std::string text = "board: " + line + "\n";
            (void)!write(2, text.data(), text.size());
        };
        // While the CPU stands, so does the board's clock: real tick 0 moves
        // on by the time it stood.
        d.on_stop = [self](bool stopped) {
            if (stopped)
                self->stopped_ns_ = monotonic_ns();
            else
                self->start_ns_ += monotonic_ns() - self->stopped_ns_;
            self->stopped_ = stopped;
        };
        d.on_kill = options.on_gdb_kill;
        s->debugger_ = Debugger::listen(std::move(d), error);
        if (!s->debugger_) {
            *error = "--gdb: " + *error;
            return nullptr;
        }
        o.board.on_power_on = [self](Board &board) { self->debugger_->attach(board); };
    }
    if (!options.manual_clock)
        o.board.real_ticks = [self] { return self->real_ticks(); };
    o.board.console = [self](std::string_view bytes) { self->terminal_->write(bytes); };
    o.board.crlf = isatty(options.console_fd);
    o.hooks.interrupted = options.interrupted;
    o.hooks.leave = [self] { self->left_ = true; };
    // A long move of the clock says how far it got, once a second.
    o.hooks.progress = [self](Ticks done, Ticks total) {
        int64_t now = monotonic_ns();
        if (self->progress_ns_ == 0)
            self->progress_ns_ = now;
        if (now - self->progress_ns_ < 1000000000)
            return;
        self->progress_ns_ = now;
        self->session_->board().serial().line("advance: " + seconds(done) + " of " + seconds(total) +
                                              " (Ctrl-C stops it)");
        self->terminal_->push();
    };
    s->session_ = std::make_unique<Session>(std::move(o));
    // A board without what its start-up script loads would pass for a board.
    if (const std::string &failure = s->session_->board().boot_failure(); !failure.empty()) {
        s->terminal_->flush(std::chrono::seconds(2));
        if (error)
            *error = "the board died at boot: " + failure;
        return nullptr;
    }
    return s;
}

Server::~Server()
{
    // The file goes first: no request may reach a board that is gone.
    file_.reset();
    if (debugger_)
        debugger_->ended(0);
    session_.reset();
    debugger_.reset();
    terminal_.reset();
    if (timer_fd_ >= 0)
        close(timer_fd_);
    if (stop_fd_ >= 0)
        close(stop_fd_);
}

RealTime Server::real_ticks() const
{
    int64_t now = stopped_ ? stopped_ns_ : monotonic_ns();
    return RealTime(uint64_t((now - start_ns_) / NS_PER_TICK));
}

void Server::arm_timer()
{
    itimerspec when{};
    if (manual_clock_) {
        // Nothing comes due by itself: the timer stays disarmed.
    } else if (auto due = session_->board().next_due()) {
        int64_t at = start_ns_ + int64_t(due->tick()) * NS_PER_TICK;
        when.it_value.tv_sec = at / 1000000000;
        when.it_value.tv_nsec = at % 1000000000;
        // 0 would disarm: a due time long past still fires at once.
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
            when.it_value.tv_nsec = 1;
    }
    timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &when, nullptr);
}

bool Server::run()
{
    for (;;) {
        session_->board().catch_up();
        terminal_->push();
        arm_timer();

        pollfd fds[6] = {
            {file_->fd(), POLLIN, 0},
            {timer_fd_, POLLIN, 0},
            {stop_fd_, POLLIN, 0},
            {terminal_->fd(), POLLOUT, 0},
        };
        nfds_t n = terminal_->pending() ? 4 : 3;
        if (debugger_) {
            // A client connecting, its Ctrl-C, or its leaving.
            if (n == 3)
                fds[n++] = {-1, 0, 0};
            for (int fd : debugger_->fds())
                fds[n++] = {fd, POLLIN, 0};
        }
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        ++wakeups_;
        if (fds[2].revents)
            return false;
        if (fds[1].revents) {
            uint64_t expirations;
            (void)!read(timer_fd_, &expirations, sizeof expirations);
        }
        if (fds[0].revents && file_->process_pending() < 0)
            return false;
        if (debugger_)
            debugger_->poll();
        if (left_) {
            terminal_->flush(std::chrono::seconds(2));
            return true;
        }
    }
}

void Server::stop()
{
    uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
}

}  // namespace board
