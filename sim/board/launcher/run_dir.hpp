// The launcher's run directory: the console file is mounted in it, the
// board's process id written to board.pid there, and board.lock holds the
// launcher's and keeps a second launcher out while the directory is in use.
#pragma once

#include <string>

namespace board {

struct RunDir {
    std::string dir, mount_dir, pid_file, lock_file;
    std::string kcmd_name;  // the console file's name in mount_dir
    bool made = false;      // made for this launcher: removed at the end
    int lock_fd = -1;
};

// Takes the run directory for this launcher alone: BOARD_RUN_DIR, else a
// fresh one in TMPDIR (/tmp when unset). `kcmd` is the console file's path
// in it. False, said on standard error, when it cannot be made or is in use.
bool take_run_dir(const std::string &kcmd, RunDir &r);

// Where fresh folders are made: TMPDIR, /tmp when unset.
std::string scratch_folder();

// Removes what the launcher left in the run directory (its mount directory
// unmounted first), and the directory itself when it was made here.
void release_run_dir(const RunDir &r);

}  // namespace board
