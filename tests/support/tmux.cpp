/*
 * Drives a tmux server from outside, with one short-lived client command for each action. The
 * window's methods build an argument list, a shared wrapper puts the server's socket in front, and
 * a spawned child runs it to its end before the call returns. The session "t" that the constructor
 * makes is the target of the later calls.
 */
#include "tmux.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace harness {

std::string run(const std::vector<std::string> &args, int *status, bool capture)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return "";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (capture)
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's copy of the write end must go before the loop, or read() would never see end of
    // file.
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while (err == 0 && (n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, n);
    close(out[0]);
    // Stays -1 when the spawn fails; otherwise it becomes the raw wait status, 0 only for a normal
    // exit with code 0.
    int st = -1;
    if (err == 0)
        waitpid(pid, &st, 0);
    if (status)
        *status = st;
    return text;
}

bool have_tmux()
{
    int st;
    run({"tmux", "-V"}, &st);
    return st == 0;
}

TmuxWindow::TmuxWindow(const std::string &cwd, const std::string &command, int cols, int rows)
    : socket_("tarvex-tmux-" + std::to_string(getpid()) + "-" + std::to_string(++count_))
{
    int st;
    tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y", std::to_string(rows), "-c", cwd,
          "exec " + command},
         &st, false);
    started_ = st == 0;
}

TmuxWindow::~TmuxWindow() { tmux({"kill-server"}); }

std::string TmuxWindow::tmux(std::vector<std::string> args, int *status, bool capture)
{
    // The null configuration file keeps the user's own tmux settings out of the tests.
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return run(args, status, capture);
}

// With -l the text "Enter" is typed as five letters, not pressed as a key.
void TmuxWindow::type(const std::string &text) { tmux({"send-keys", "-t", "t", "-l", text}); }

void TmuxWindow::key(const std::string &name, int times)
{
    for (int i = 0; i < times; i++)
        tmux({"send-keys", "-t", "t", name});
}

void TmuxWindow::resize(int cols, int rows)
{
    tmux({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

std::string TmuxWindow::screen()
{
    std::string s = tmux({"capture-pane", "-p", "-t", "t"});
    return s + "cursor " + tmux({"display-message", "-p", "-t", "t", "#{cursor_x},#{cursor_y}"});
}

std::string TmuxWindow::history()
{
    // Joined, a wrapped line keeps its trailing blanks too: they are dropped
    // as on the screen's rows.
    std::string joined = tmux({"capture-pane", "-p", "-J", "-t", "t", "-S", "-"}), rows;
    size_t start = 0;
    for (size_t nl; (nl = joined.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string row = joined.substr(start, nl - start);
        // For an all-blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is
        // erased.
        row.erase(row.find_last_not_of(' ') + 1);
        rows += row + "\n";
    }
    return rows + joined.substr(start);
}

}  // namespace harness
