/*
 * Turns the results of a suite's cases into a JUnit XML document and writes it to a file. The text
 * is built whole in memory before the file is opened, in two passes over the cases: one for the
 * totals, which the opening tags need, and one for the elements. Names, reasons and captured
 * output are escaped on the way in, so odd bytes in them cannot break the XML.
 */
#include "junit.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace board {

namespace {

// The length of the UTF-8 sequence at `s[i]`, or 0 when it is none (XML
// text must be UTF-8 of characters XML allows).
size_t utf8_length(const std::string &s, size_t i)
{
    unsigned char c = (unsigned char)s[i];
    // The lead byte's top bits give the length; a continuation byte (0x80 to 0xbf) cannot lead and
    // gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Lead bytes 0xc0 and 0xc1 could only spell ASCII in two bytes, which UTF-8 forbids.
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xc2))
        return 0;
    // The mask drops the length bits: for C3 A9, 0xc3 & 0x1f is 3, then 3 << 6 | 0x29 gives
    // U+00E9.
    uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = (unsigned char)s[i + k];
        if ((d & 0xc0) != 0x80)
            return 0;
        cp = cp << 6 | (d & 0x3f);
    }
    // A longer form than needed is refused: E0 80 80 decodes to 0, below 0x800.
    bool shortest = n < 3 || (n == 3 && cp >= 0x800) || (n == 4 && cp >= 0x10000);
    if (!shortest || (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe || cp == 0xffff || cp > 0x10ffff)
        return 0;
    return n;
}

// Text for an element or an attribute: markup characters escaped, and bytes
// XML cannot hold (control bytes, broken UTF-8) shown as \xNN.
std::string escaped(const std::string &s, bool attribute)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        size_t n = utf8_length(s, i);
        // In an attribute, line breaks and tabs become character references, since an XML parser
        // would turn them into spaces.
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"' && attribute)
            out += "&quot;";
        else if ((c == '\n' || c == '\t' || c == '\r') && attribute)
            out += "&#" + std::to_string(c) + ";";
        else if (n == 0 || (c < 0x20 && c != '\n' && c != '\t' && c != '\r')) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
            // Only the bad byte is consumed, so a valid character right after it is still kept.
            n = 1;
        } else {
            out.append(s, i, n);
        }
        i += n ? n : 1;
    }
    return out;
}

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
    // Cases not run count in `tests` too.
    const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\"";
    const std::string time = " time=\"" + seconds_text(seconds) + "\"";
    const std::string name = escaped(suite, true);
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites name=\"" + name + "\"" + counts + time + ">\n";
    x += "  <testsuite name=\"" + name + "\"" + counts + " skipped=\"" + std::to_string(skipped) + "\"" +
         time + ">\n";
    for (const CaseReport &c : cases) {
        x += "    <testcase name=\"" + escaped(c.name, true) + "\" classname=\"" + name + "\" time=\"" +
             seconds_text(c.seconds) + "\">\n";
        // The reason is needed in both forms: quotes and line breaks stay as they are in element
        // text.
        const std::string reason = escaped(c.reason, true), text = escaped(c.reason, false);
        switch (c.kind) {
        case CaseReport::Kind::Passed:
            break;
        case CaseReport::Kind::Failed:
            x += "      <failure message=\"" + reason + "\" type=\"failed line\">" + text + "</failure>\n";
            break;
        case CaseReport::Kind::Error:
            x += "      <error message=\"" + reason + "\" type=\"" + escaped(c.type, true) + "\">" + text +
                 "</error>\n";
            break;
        case CaseReport::Kind::NotRun:
            x += "      <skipped>" + text + "</skipped>\n";
            break;
        }
        if (c.kind != CaseReport::Kind::NotRun) {
            x += "      <system-out>" + escaped(c.out, false) + "</system-out>\n";
            x += "      <system-err>" + escaped(c.err, false) + "</system-err>\n";
        }
        x += "    </testcase>\n";
    }
    x += "  </testsuite>\n</testsuites>\n";
    return x;
}

bool write_junit(const std::string &path, const std::string &suite, const std::vector<CaseReport> &cases,
                 double seconds, std::string *why)
{
    const std::string text = junit_report(suite, cases, seconds);
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        *why = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // The flush brings out errors such as a full disk here, while buffered bytes would otherwise
    // fail only at the close.
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    // Saved at once, as fclose may change errno.
    int error = errno;
    // The file is closed even after a failed write, but the first error is the one reported.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok)
        *why = "cannot write " + path + ": " + std::strerror(error ? error : EIO);
    return ok;
}

}  // namespace board
