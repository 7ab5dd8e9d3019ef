// Suites: many scripts in one run, each on a fresh board in a process of its
// own, several at once, each in an output folder of its own.
#pragma once

#include "launcher.hpp"

namespace board {

// Runs the scripts of `s` (files, and folders of *.board files); says a
// line a script as it ends and a summary line, writes the JUnit report when
// asked. The exit status: 0 when all passed, else the worst outcome (worst
// first: a dead board, a time-out, a failed line, a script that checks
// nothing, an unreadable script), or 128 + the signal that stopped the run.
int run_suite(const Settings &s);

// A run refused before any board starts (status 2): says why in one line,
// and with --junit leaves a report of one error of type `refused` saying it,
// so that no earlier run's report stands for this one. The status.
int refused_run(const Settings &s, const std::string &why);

}  // namespace board
