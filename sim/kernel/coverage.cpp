#include "coverage.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

Coverage *current = nullptr;

constexpr const char *HEADING = "# board coverage counts: object, section, offset, times\n";

}  // namespace

Coverage *Coverage::active() { return current; }

void Coverage::set_active(Coverage *coverage) { current = coverage; }

void Coverage::add(const std::string &object, const std::string &section, uint32_t offset, uint64_t times)
{
    counts_[object][section][offset] += times;
}

bool Coverage::save(const std::string &path, std::string &error) const
{
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::fputs(HEADING, f);
    for (auto &[object, sections] : counts_)
        for (auto &[section, offsets] : sections)
            for (auto [offset, times] : offsets)
                std::fprintf(f, "%s\t%s\t%u\t%llu\n", object.c_str(), section.c_str(), offset,
                             (unsigned long long)times);
    // Cleared so that a stale value is not given as the reason. A write that failed inside the
    // loop shows here only through ferror, and EIO then stands in for its reason.
    errno = 0;
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    int why = errno ? errno : EIO;
    // The close is tested first so that it happens even after a failed flush, whose reason is then
    // kept.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        why = errno ? errno : EIO;
    }
    if (!ok)
        error = "cannot write " + path + ": " + std::strerror(why);
    return ok;
}

bool Coverage::merge(const std::string &path, std::string &error)
{
    std::ifstream f(path);
    if (!f) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    unsigned number = 0;
    while (std::getline(f, line)) {
        ++number;
        if (number == 1 && line + "\n" == HEADING)
            continue;
        // A missing tab carries npos on to the next search, so testing c alone covers all three.
        size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1),
               c = b == std::string::npos ? b : line.find('\t', b + 1);
        unsigned long offset = 0;
        unsigned long long times = 0;
        char end = 0;
        // The %c must find nothing: a count written as 5x scans as three items and is refused.
        // Lines before a refused one have already been added.
        if (number == 1 || c == std::string::npos ||
            std::sscanf(line.c_str() + b + 1, "%lu\t%llu%c", &offset, &times, &end) != 2 ||
            offset > UINT32_MAX) {
            error = path + ":" + std::to_string(number) + ": not a line of coverage counts";
            return false;
        }
        add(line.substr(0, a), line.substr(a + 1, b - a - 1), uint32_t(offset), times);
    }
    if (f.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace sim
