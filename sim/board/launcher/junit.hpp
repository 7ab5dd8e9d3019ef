// A suite's outcome as a JUnit XML report, the form CI systems read and show:
// one testsuite, a testcase a script with its time, a failure or an error
// (of a type saying what it was) holding the one-line reason, and the
// script's output and errors. The shape is the strictest readers': on
// testsuites no count of skipped tests, `skipped` a text element, a
// testcase's children in the order skipped, error, failure, system-out,
// system-err.
#pragma once

#include <string>
#include <vector>

namespace board {

struct CaseReport {
    enum class Kind { Passed, Failed, Error, NotRun };
    std::string name;
    Kind kind = Kind::NotRun;
    double seconds = 0;
    std::string reason;    // one line; for all but a pass
    std::string type;      // what an error was: "time-out", "board died", ...
    std::string out, err;  // the script's standard output and errors
};

// The report as text: well-formed XML 1.0, whatever bytes the scripts wrote.
std::string junit_report(const std::string &suite, const std::vector<CaseReport> &cases, double seconds);

// Writes the report to `path`, whole or not at all: a file is written beside
// it and renamed into place, and one that could not be written whole is
// removed (a device or a pipe takes it as it comes). False, with the reason,
// when it could not.
bool write_junit(const std::string &path, const std::string &suite, const std::vector<CaseReport> &cases,
                 double seconds, std::string *why);

}  // namespace board
