#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef TARVEX_TEST_PROGRAM
#error "TARVEX_TEST_PROGRAM: the test copy of the console program"
#endif
#ifndef TARVEX_SHORT_WRITE_LIB
#error "TARVEX_SHORT_WRITE_LIB: the library that shortens a write of the program"
#endif

namespace harness {

bool have_fuse() { return access("/dev/fuse", R_OK | W_OK) == 0; }

std::string program_path()
{
    const char *env = getenv("TARVEX_TEST_PROGRAM");
    return env && *env ? env : TARVEX_TEST_PROGRAM;
}

std::vector<std::string> program_command()
{
    std::vector<std::string> command;
    std::istringstream emulator(getenv("TARVEX_TEST_EMULATOR") ? getenv("TARVEX_TEST_EMULATOR") : "");
    for (std::string word; emulator >> word;)
        command.push_back(word);
    command.push_back(program_path());
    return command;
}

bool shorten_write(PtyProgram::Options &options, int n, int keep)
{
    const char *emulator = getenv("TARVEX_TEST_EMULATOR");
    if (emulator && *emulator)
        return false;
    options.env.push_back("LD_PRELOAD=" TARVEX_SHORT_WRITE_LIB);
    options.env.push_back("TARVEX_SHORT_WRITE=" + std::to_string(n) + ":" + std::to_string(keep));
    return true;
}

std::string visible(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\a':
            out += "\\a";
            break;
        case 0x1b:
            out += "\\e";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 32 || c >= 127) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += (char)c;
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------

ScriptedKcmd::ScriptedKcmd(const std::string &dir)
{
    responder_ = [](const std::string &) { return std::string(">"); };
    procfile::Options o;
    o.mount_dir = dir + "/endpoint";
    o.name = "kcmd";
    o.on_write = [this](std::string_view request, off_t offset, std::string &reply) {
        std::function<void(const std::string &)> observer;
        {
            std::lock_guard lock(mu_);
            observer = observer_;
        }
        std::string req(request);
        if (observer)
            observer(req);
        std::lock_guard lock(mu_);
        ++writes_;
        int err = writes_ == fail_write_ ? EIO : 0;
        log_.push_back({'w', req, offset, err});
        if (err == 0) {
            reply = responder_(req);
            last_reply_ = reply;
        }
        cv_.notify_all();
        return -err;
    };
    o.on_read = [this](off_t offset, size_t size) {
        std::lock_guard lock(mu_);
        ++reads_;
        int err = reads_ == fail_read_ ? EIO : 0;
        log_.push_back({'r', err ? std::string() : last_reply_.substr(0, size), offset, err});
        cv_.notify_all();
        return -err;
    };
    file_ = procfile::ProcFile::mount(std::move(o), &error_);
    if (file_)
        thread_ = std::thread([this] { file_->run(); });
}

ScriptedKcmd::~ScriptedKcmd()
{
    if (file_) {
        file_->stop();
        thread_.join();
    }
}

void ScriptedKcmd::respond(Responder responder)
{
    std::lock_guard lock(mu_);
    responder_ = std::move(responder);
}

void ScriptedKcmd::fail_write(int n)
{
    std::lock_guard lock(mu_);
    fail_write_ = n;
}

void ScriptedKcmd::fail_read(int n)
{
    std::lock_guard lock(mu_);
    fail_read_ = n;
}

void ScriptedKcmd::on_request(std::function<void(const std::string &)> observer)
{
    std::lock_guard lock(mu_);
    observer_ = std::move(observer);
}

std::vector<std::string> ScriptedKcmd::requests() const
{
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const Access &a : log_)
        if (a.op == 'w' && a.error == 0)
            out.push_back(a.data);
    return out;
}

std::vector<ScriptedKcmd::Access> ScriptedKcmd::accesses() const
{
    std::lock_guard lock(mu_);
    return log_;
}

bool ScriptedKcmd::wait_writes(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return (size_t)writes_ >= n; });
}

// ---------------------------------------------------------------------------

namespace {

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<pid_t> children_of(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    for (pid_t child; f >> child;)
        out.push_back(child);
    return out;
}

PtyProgram::PtyProgram(Options options) : options_(std::move(options))
{
    winsize ws{};
    ws.ws_col = options_.cols;
    ws.ws_row = options_.rows;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0)
        return;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (options_.adjust) {
        termios t;
        tcgetattr(slave_, &t);
        options_.adjust(t);
        tcsetattr(slave_, TCSANOW, &t);
    }
    tcgetattr(slave_, &at_start_);

    std::vector<char *> argv, envp;
    for (auto &a : options_.argv)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : options_.env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        dup2(slave_, 0);
        dup2(slave_, 1);
        dup2(slave_, 2);
        syscall(SYS_close_range, 3, ~0U, 0);
        struct sigaction sa {};
        sa.sa_handler = options_.ignore_sighup ? SIG_IGN : SIG_DFL;
        sigaction(SIGHUP, &sa, nullptr);
        sa.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU})
            sigaction(sig, &sa, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!options_.cwd.empty() && chdir(options_.cwd.c_str()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    watched_ = pid_;
    if (!options_.watch_child.empty()) {
        // The tool may start other children first (strace probes ptrace with
        // one): wait for the one that runs the program.
        watched_ = -1;
        std::error_code ec;
        auto wanted = std::filesystem::weakly_canonical(options_.watch_child, ec);
        auto deadline = std::chrono::steady_clock::now() + kDeadline;
        std::string children =
            "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
        while (watched_ < 0 && std::chrono::steady_clock::now() < deadline) {
            collect();
            std::istringstream list(read_file(children));
            long child;
            while (watched_ < 0 && list >> child) {
                auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
                if (!ec && exe == wanted)
                    watched_ = (pid_t)child;
            }
            if (watched_ < 0)
                std::this_thread::sleep_for(1ms);
        }
    }
}

PtyProgram::~PtyProgram()
{
    if (running()) {
        kill(pid_, SIGKILL);
        if (watched_ > 0 && watched_ != pid_)
            kill(watched_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
        close(master_);
    if (slave_ >= 0)
        close(slave_);
}

void PtyProgram::send(const std::string &bytes)
{
    collect();
    reads_at_start_ = read_calls();
    sent_ = (long)bytes.size();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EAGAIN) {
            collect();
            std::this_thread::sleep_for(1ms);
        } else {
            break;
        }
    }
}

void PtyProgram::resize(unsigned short cols, unsigned short rows)
{
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    ioctl(master_, TIOCSWINSZ, &ws);
}

void PtyProgram::hang_up()
{
    collect();
    std::lock_guard lock(out_mu_);
    close(master_);
    master_ = -1;
    close(slave_);
    slave_ = -1;
}

void PtyProgram::collect()
{
    std::lock_guard lock(out_mu_);
    if (master_ < 0)
        return;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0)
            break;
        output_.append(buf, n);
        transcript_.append(buf, n);
        total_ += n;
    }
}

std::string PtyProgram::transcript()
{
    collect();
    std::lock_guard lock(out_mu_);
    return transcript_;
}

std::string PtyProgram::pending() const
{
    std::lock_guard lock(out_mu_);
    return output_;
}

size_t PtyProgram::total_output() const
{
    std::lock_guard lock(out_mu_);
    return total_;
}

long PtyProgram::read_calls() const
{
    std::istringstream io(read_file("/proc/" + std::to_string(watched_) + "/io"));
    std::string key;
    long value;
    while (io >> key >> value)
        if (key == "syscr:")
            return value;
    return -1;
}

bool PtyProgram::blocked_on_stdin() const
{
    // "<syscall number> <first argument> ..." while it sleeps in a system call.
    std::istringstream s(read_file("/proc/" + std::to_string(watched_) + "/syscall"));
    long nr = -1;
    std::string fd;
    if (!(s >> nr >> fd))
        return false;
    return nr == SYS_read && fd == "0x0";
}

bool PtyProgram::wait_idle(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        collect();
        int queued = 0;
        if (slave_ >= 0)
            ioctl(slave_, FIONREAD, &queued);
        if (queued == 0 && read_calls() >= reads_at_start_ + sent_ && blocked_on_stdin()) {
            collect();  // a read of the master flushes what the program wrote
            return true;
        }
        if (!running() || std::chrono::steady_clock::now() > deadline)
            return false;
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            signaled_ = WIFSIGNALED(st);
            collect();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool PtyProgram::wait_output_ends(const std::string &text, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        collect();
        if (ends_with(pending(), text))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
}

bool PtyProgram::wait_output_contains(const std::string &text, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        collect();
        if (pending().find(text) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
}

std::string PtyProgram::take()
{
    collect();
    std::lock_guard lock(out_mu_);
    std::string out;
    out.swap(output_);
    return out;
}

int PtyProgram::wait_exit(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        collect();
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            signaled_ = WIFSIGNALED(st);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(1ms);
    }
    collect();
    return status_;
}

termios PtyProgram::attributes() const
{
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

void PtyProgram::set_attributes(const termios &t) { tcsetattr(slave_, TCSANOW, &t); }

bool PtyProgram::catches(int signo) const
{
    std::istringstream s(read_file("/proc/" + std::to_string(watched_) + "/status"));
    std::string line;
    while (std::getline(s, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (signo - 1)) & 1;
        }
    }
    return false;
}

}  // namespace harness
