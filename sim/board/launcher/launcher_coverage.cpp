// The launcher's coverage count (--coverage FILE): kept by the boards of this
// process from the start, written as an lcov tracefile when the run ends. In
// a suite each board leaves its count in its script's folder, and the runner
// adds them up in the scripts' order into FILE, which is thus the same
// however many boards ran at once.
#include "launcher.hpp"

#include "kernel/coverage.hpp"
#include "kernel/tracefile.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace board {

namespace {

sim::Coverage *count = nullptr;

constexpr const char *COUNTS = "/coverage.counts";

}  // namespace

void start_coverage(const Settings &s)
{
    if (s.coverage.empty() || count)
        return;
    count = new sim::Coverage;  // the process's, to its end
    sim::Coverage::set_active(count);
}

bool write_coverage(const Settings &s)
{
    if (!count)
        return true;
    std::vector<std::string> notes;
    const std::string text = sim::lcov_tracefile(count->counts(), notes);
    for (const std::string &note : notes)
        std::fprintf(stderr, "board: --coverage: %s\n", note.c_str());
    std::FILE *f = std::fopen(s.coverage.c_str(), "w");
    int error = errno;
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    if (f) {
        error = errno;
        if (std::fclose(f) != 0 && ok) {
            ok = false;
            error = errno;
        }
    }
    if (!ok)
        std::fprintf(stderr, "board: --coverage: cannot write %s: %s\n", s.coverage.c_str(),
                     std::strerror(error ? error : EIO));
    return ok;
}

bool save_coverage(const std::string &dir, std::string &why)
{
    return !count || count->save(dir + COUNTS, why);
}

bool merge_coverage(const std::vector<std::string> &dirs)
{
    if (!count)
        return true;
    for (const std::string &dir : dirs) {
        struct stat st;
        // A board that died before its end left none: its count is lost
        // with it, and its script failed.
        if (stat((dir + COUNTS).c_str(), &st) != 0)
            continue;
        std::string why;
        if (!count->merge(dir + COUNTS, why)) {
            std::fprintf(stderr, "board: --coverage: %s\n", why.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace board
