// A test that cannot run on this machine (no FUSE, no tmux) is skipped on a
// developer's machine, but fails where the CI variable is set: a CI machine
// missing a piece must not pass for one that ran every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define SKIP_OR_FAIL_IN_CI(why)                                                                                \
    do {                                                                                                       \
        const char *ci_ = std::getenv("CI");                                                                   \
        if (ci_ && *ci_)                                                                                       \
            GTEST_FAIL() << why << " (CI is set: a test that cannot run fails)";                               \
        else                                                                                                   \
            GTEST_SKIP() << why;                                                                               \
    } while (0)
