/*
 * Settles where a launcher keeps its console mount, pid file and lock, and clears them away
 * afterwards. Taking the directory first picks or creates it, then derives the paths in RunDir,
 * then locks it without waiting. The open descriptor in RunDir carries that lock until release,
 * which also relies on `made` to spare a directory named by BOARD_RUN_DIR.
 */
#include "run_dir.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace board {

std::string scratch_folder()
{
    const char *tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

bool take_run_dir(const std::string &kcmd, RunDir &r)
{
    if (const char *dir = getenv("BOARD_RUN_DIR"); dir && *dir) {
        r.dir = dir;
        if (mkdir(r.dir.c_str(), 0700) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "board: cannot create %s: %s\n", r.dir.c_str(), std::strerror(errno));
            return false;
        }
    } else {
        std::string tmpl = scratch_folder() + "/tarvex-board.XXXXXX";
        // mkdtemp fills in the X's in place, so `tmpl` holds the real name only after this call.
        if (!mkdtemp(tmpl.data())) {
            std::fprintf(stderr, "board: cannot create a run directory in %s: %s\n",
                         tmpl.substr(0, tmpl.rfind('/')).c_str(), std::strerror(errno));
            return false;
        }
        r.dir = tmpl;
        r.made = true;
    }
    // Split at the last slash: "proc/kcmd" gives the mount directory <dir>/proc and the name
    // "kcmd".
    r.mount_dir = r.dir + "/" + kcmd.substr(0, kcmd.rfind('/'));
    r.kcmd_name = kcmd.substr(kcmd.rfind('/') + 1);
    r.pid_file = r.dir + "/board.pid";
    r.lock_file = r.dir + "/board.lock";

    // The lock goes with the launcher, however it ends.
    r.lock_fd = open(r.lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (r.lock_fd < 0) {
        std::fprintf(stderr, "board: cannot open %s: %s\n", r.lock_file.c_str(), std::strerror(errno));
        return false;
    }
    if (flock(r.lock_fd, LOCK_EX | LOCK_NB) != 0) {
        // Reading one byte less than the zeroed buffer keeps it terminated for atoi; an empty lock
        // file shows as process 0.
        char text[32] = {};
        (void)!pread(r.lock_fd, text, sizeof text - 1, 0);
        std::fprintf(stderr, "board: %s is in use by process %d; set BOARD_RUN_DIR to another directory\n",
                     r.dir.c_str(), atoi(text));
        close(r.lock_fd);
        r.lock_fd = -1;
        return false;
    }
    std::string pid = std::to_string(getpid()) + "\n";
    // Emptied first, or 678 written over 12345 would leave a stray 5 line. Failure only warns,
    // since the flock, not the number, keeps others out.
    if (ftruncate(r.lock_fd, 0) != 0 || pwrite(r.lock_fd, pid.data(), pid.size(), 0) < 0)
        std::fprintf(stderr, "board: cannot write %s: %s\n", r.lock_file.c_str(), std::strerror(errno));
    return true;
}

void release_run_dir(const RunDir &r)
{
    rmdir(r.mount_dir.c_str());
    unlink(r.pid_file.c_str());
    unlink(r.lock_file.c_str());
    if (r.lock_fd >= 0)
        close(r.lock_fd);
    // rmdir takes only an empty directory, so this follows the removals above.
    if (r.made)
        rmdir(r.dir.c_str());
}

}  // namespace board
