// Scratch folders for the tests: each made fresh under $TMPDIR (/tmp without
// it) with a name no other folder has, and removed with everything in it.
// Two test runs at once, from two checkouts or two CI jobs on one machine,
// never meet in them, as they would under fixed names in the shared folder.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace test_support {

class TempDir {
public:
    TempDir()
    {
        const char *base = std::getenv("TMPDIR");
        std::string name = std::string(base && *base ? base : "/tmp") + "/tarvex-test-XXXXXX";
        if (!mkdtemp(name.data())) {
            // No test may go on to write where another run writes.
            std::fprintf(stderr, "cannot make a scratch folder %s: %s\n", name.c_str(), std::strerror(errno));
            std::abort();
        }
        path_ = name;
    }
    // Removed by the process that made it alone: a forked child that ends
    // with exit() leaves it to its parent.
    ~TempDir()
    {
        std::error_code ec;
        if (getpid() == owner_)
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

    // The folder of this run of the test program, made when first asked for
    // and removed as the program ends.
    static const std::string &of_run()
    {
        static const TempDir run;
        return run.path();
    }

private:
    std::string path_;
    pid_t owner_ = getpid();
};

}  // namespace test_support
