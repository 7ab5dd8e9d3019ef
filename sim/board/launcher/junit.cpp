#include "junit.hpp"
#include "kernel/escape.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace board {

namespace {

std::string seconds_text(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

}  // namespace

std::string junit_report(const std::string &suite, const std::vector<CaseReport> &cases, double seconds)
{
    size_t failures = 0, errors = 0, skipped = 0;
    for (const CaseReport &c : cases) {
        failures += c.kind == CaseReport::Kind::Failed;
        errors += c.kind == CaseReport::Kind::Error;
        skipped += c.kind == CaseReport::Kind::NotRun;
    }
    const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\"";
    const std::string time = " time=\"" + seconds_text(seconds) + "\"";
    const std::string name = sim::xml_escaped(suite, sim::Xml::Attribute);
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites name=\"" + name + "\"" + counts + time + ">\n";
    x += "  <testsuite name=\"" + name + "\"" + counts + " skipped=\"" + std::to_string(skipped) + "\"" +
         time + ">\n";
    for (const CaseReport &c : cases) {
        x += "    <testcase name=\"" + sim::xml_escaped(c.name, sim::Xml::Attribute) + "\" classname=\"" +
             name + "\" time=\"" + seconds_text(c.seconds) + "\">\n";
        const std::string reason = sim::xml_escaped(c.reason, sim::Xml::Attribute),
                          text = sim::xml_escaped(c.reason, sim::Xml::Element);
        switch (c.kind) {
        case CaseReport::Kind::Passed:
            break;
        case CaseReport::Kind::Failed:
            x += "      <failure message=\"" + reason + "\" type=\"failed line\">" + text + "</failure>\n";
            break;
        case CaseReport::Kind::Error:
            x += "      <error message=\"" + reason + "\" type=\"" +
                 sim::xml_escaped(c.type, sim::Xml::Attribute) + "\">" + text + "</error>\n";
            break;
        case CaseReport::Kind::NotRun:
            x += "      <skipped>" + text + "</skipped>\n";
            break;
        }
        if (c.kind != CaseReport::Kind::NotRun) {
            x += "      <system-out>" + sim::xml_escaped(c.out, sim::Xml::Element) + "</system-out>\n";
            x += "      <system-err>" + sim::xml_escaped(c.err, sim::Xml::Element) + "</system-err>\n";
        }
        x += "    </testcase>\n";
    }
    x += "  </testsuite>\n</testsuites>\n";
    return x;
}

namespace {

// Writes all of `text` to `fd` and closes it; false, with errno set, when
// it could not.
bool write_and_close(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int error = n < 0 ? errno : EIO;
            close(fd);
            errno = error;
            return false;
        }
        done += size_t(n);
    }
    return close(fd) == 0;
}

}  // namespace

bool write_junit(const std::string &path, const std::string &suite, const std::vector<CaseReport> &cases,
                 double seconds, std::string *why)
{
    const std::string text = junit_report(suite, cases, seconds);
    auto failed = [&](const std::string &file) {
        *why = "cannot write " + sim::printable(file) + ": " + std::strerror(errno ? errno : EIO);
        return false;
    };
    // A link is followed: the report goes where it leads.
    std::error_code ec;
    std::string target =
        std::filesystem::is_symlink(path, ec) ? std::filesystem::weakly_canonical(path, ec).string() : path;
    if (ec)
        target = path;
    // What is no file (a device, a pipe: /dev/stdout) takes the report as
    // it comes.
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        return (fd >= 0 && write_and_close(fd, text)) || failed(path);
    }
    // A file is written beside it and renamed into place: a reader never
    // sees half a report, and a report that cannot be written whole leaves
    // none rather than an earlier run's.
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string temp = dir + "." + target.substr(slash + 1) + "." + std::to_string(getpid()) + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 || !write_and_close(fd, text) || rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        unlink(target.c_str());
        errno = error;
        return failed(path);
    }
    return true;
}

}  // namespace board
