// Runs of the board program for the scripted-run tests: its status, output
// and errors, and a module folder with modules that break kernel rules.
#pragma once

#include "harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef BOARD_PROGRAM
#error "BOARD_PROGRAM: the launcher"
#endif

namespace board_runs {

struct Outcome {
    int status = -1;
    int signal = 0;  // the signal that ended the process, if one did
    std::string out, err;
};

using harness::read_file;

// Starts the board with `args`, the script text on standard input, its output
// and errors to files of `dir` (its output to `out`, when named), with the
// variables of `env` ("NAME=value") set.
inline pid_t start_board(const harness::TempDir &dir, const std::vector<std::string> &args,
                         const std::string &input, std::string out = "",
                         const std::vector<std::string> &env = {})
{
    const std::string in = dir.path() + "/in", err = dir.path() + "/err";
    if (out.empty())
        out = dir.path() + "/out";
    std::ofstream(in, std::ios::binary) << input;
    pid_t pid = fork();
    if (pid == 0) {
        int fds[3] = {open(in.c_str(), O_RDONLY), open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                      open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
        for (int i = 0; i < 3; ++i)
            dup2(fds[i], i);
        for (const std::string &e : env)
            putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> argv{const_cast<char *>(BOARD_PROGRAM)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(BOARD_PROGRAM, argv.data());
        _exit(127);
    }
    return pid;
}

inline Outcome finish_board(const harness::TempDir &dir, pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    Outcome o;
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    o.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    o.out = read_file(dir.path() + "/out");
    o.err = read_file(dir.path() + "/err");
    return o;
}

// Runs the board with `args`, the script text on standard input (its output
// to `out`, when named; the variables of `env` set).
inline Outcome run_board(const std::vector<std::string> &args, const std::string &input = "",
                         const std::string &out = "", const std::vector<std::string> &env = {})
{
    harness::TempDir dir;
    return finish_board(dir, start_board(dir, args, input, out, env));
}

// A module directory with the board's modules, two that break a kernel rule
// (one when loaded, one from its timer a second later), one whose timer never
// returns and one that crashes the process when loaded.
struct BrokenModules {
    harness::TempDir dir;
    BrokenModules()
    {
        for (auto &e : std::filesystem::directory_iterator(BOARD_MODULE_DIR))
            std::filesystem::create_symlink(e.path(), dir.path() + "/" + e.path().filename().string());
        std::filesystem::create_symlink(std::string(SIM_TEST_MODULE_DIR) + "/badtimer.so",
                                        dir.path() + "/badtimer.so");
        for (const char *m : {"latefault.so", "spin.so", "trap.so"})
            std::filesystem::create_symlink(std::string(BOARD_TEST_MODULE_DIR) + "/" + m,
                                            dir.path() + "/" + m);
    }
};

// A module directory whose boot takes a while of host time: its zonelit
// spends it in its init.
struct SlowBootModules {
    harness::TempDir dir;
    SlowBootModules()
    {
        for (auto &e : std::filesystem::directory_iterator(BOARD_MODULE_DIR))
            if (e.path().filename() != "zonelit.so")
                std::filesystem::create_symlink(e.path(), dir.path() + "/" + e.path().filename().string());
        std::filesystem::create_symlink(std::string(BOARD_TEST_MODULE_DIR) + "/slowinit.so",
                                        dir.path() + "/zonelit.so");
    }
};

}  // namespace board_runs
