#include "svg.hpp"

#include "board/board.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

namespace board {

namespace {

struct Wire {
    std::string name;
    std::vector<std::pair<uint64_t, bool>> changes;  // from each tick on
};

struct Dump {
    std::map<std::string, size_t> ids;  // identifier -> wire
    std::vector<Wire> wires;
    std::vector<std::pair<uint64_t, std::string>> notes;  // the comments ("boot 2") and their ticks
    uint64_t start = 0, end = 0;
};

Dump read(const std::string &vcd)
{
    Dump d;
    std::istringstream in(vcd);
    std::string word;
    uint64_t now = 0;
    bool header = true, first = true;
    while (in >> word) {
        if (header) {
            if (word == "$var") {
                std::string type, size, id, name;
                in >> type >> size >> id >> name;
                if (type == "wire") {
                    d.ids[id] = d.wires.size();
                    d.wires.push_back({name, {}});
                }
            } else if (word == "$enddefinitions") {
                header = false;
            }
            continue;
        }
        if (word == "$comment") {
            std::string note;
            for (std::string part; in >> part && part != "$end";)
                note += (note.empty() ? "" : " ") + part;
            d.notes.emplace_back(now, note);
        } else if (word[0] == '#') {
            now = std::stoull(word.substr(1));
            if (first)
                d.start = now;
            first = false;
            d.end = std::max(d.end, now);
        } else if ((word[0] == '0' || word[0] == '1') && d.ids.count(word.substr(1))) {
            d.wires[d.ids[word.substr(1)]].changes.emplace_back(now, word[0] == '1');
        }
    }
    return d;
}

std::string escaped(const std::string &s)
{
    std::string out;
    for (char c : s)
        out += c == '&'   ? "&amp;"
               : c == '<' ? "&lt;"
               : c == '>' ? "&gt;"
               : c == '"' ? "&quot;"
                          : std::string(1, c);
    return out;
}

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// The board time at a tick, as the axis labels it: in whole seconds, tenths
// or hundredths, as the step asks.
static_assert(HZ == 100, "a label's hundredths of a second are ticks");
std::string label(uint64_t tick, uint64_t step)
{
    char text[32];
    const auto whole = (unsigned long long)(tick / HZ), rest = (unsigned long long)(tick % HZ);
    if (step % HZ == 0)
        std::snprintf(text, sizeof text, "%llu s", whole);
    else if (step % (HZ / 10) == 0)
        std::snprintf(text, sizeof text, "%llu.%llu s", whole, rest / (HZ / 10));
    else
        std::snprintf(text, sizeof text, "%llu.%02llu s", whole, rest);
    return text;
}

// A step between axis marks, in ticks: 1, 2 or 5 times a power of ten, so
// that at most ten marks fit.
uint64_t axis_step(uint64_t span)
{
    for (uint64_t power = 1;; power *= 10)
        for (uint64_t m : {1, 2, 5})
            if (span / (m * power) <= 10)
                return m * power;
}

// A row's name as the operator knows the line, and what high means on it.
struct Row {
    std::string name, high;
};

Row row_of(const std::string &wire)
{
    for (const LineInfo &l : BOARD_LINES)
        if (wire == l.wire_name())
            return {l.label(), l.high};
    if (wire == RESTART_WIRE)
        return {RESTART_ROW, RESTART_HIGH};
    return {wire, {}};
}

}  // namespace

std::string svg_from_vcd(const std::string &vcd, const std::string &title)
{
    const Dump d = read(vcd);
    constexpr double LEFT = 150, PLOT = 1000, ROW = 40, TOP = 40, HIGH = 8, LOW = 30;
    const uint64_t span = std::max<uint64_t>(d.end - d.start, 1);
    const double scale = PLOT / double(span);
    const double height = TOP + ROW * double(d.wires.size()) + 40, width = LEFT + PLOT + 30;
    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
         "\" font-family=\"sans-serif\" font-size=\"13\">\n";
    s += "<title>" + escaped(title) + "</title>\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s += "<text x=\"10\" y=\"22\" font-weight=\"bold\">" + escaped(title) + ": board time " +
         label(d.start, 1) + " to " + label(d.end, 1) + "</text>\n";
    // The time axis: a mark and its grid line every step, in seconds.
    const double axis_y = TOP + ROW * double(d.wires.size()) + 8;
    const uint64_t step = axis_step(span);
    s += "<g stroke=\"#ccc\">\n";
    for (uint64_t t = (d.start + step - 1) / step * step; t <= d.end; t += step) {
        double x = LEFT + double(t - d.start) * scale;
        s += "<line x1=\"" + number(x) + "\" y1=\"" + number(TOP) + "\" x2=\"" + number(x) + "\" y2=\"" +
             number(axis_y) + "\"/>\n";
    }
    s += "</g>\n<g text-anchor=\"middle\">\n";
    for (uint64_t t = (d.start + step - 1) / step * step; t <= d.end; t += step)
        s += "<text x=\"" + number(LEFT + double(t - d.start) * scale) + "\" y=\"" + number(axis_y + 16) +
             "\">" + label(t, step) + "</text>\n";
    s += "</g>\n";
    // A row a wire: its name, and its value as a line high (1) or low (0),
    // drawn in ticks and scaled to the plot's width.
    for (size_t i = 0; i < d.wires.size(); ++i) {
        const Wire &w = d.wires[i];
        const double y = TOP + ROW * double(i);
        const bool pulse = w.name == RESTART_WIRE;
        const Row row = row_of(w.name);
        s += "<text x=\"10\" y=\"" + number(y + 18) + "\">" + escaped(row.name) + "</text>\n";
        if (!row.high.empty())
            s += "<text x=\"10\" y=\"" + number(y + 33) +
                 "\" font-size=\"11\" fill=\"#555\">high: " + escaped(row.high) + "</text>\n";
        std::string points;
        bool value = false, any = false;
        for (auto [tick, v] : w.changes) {
            if (any && v == value)
                continue;
            if (any)
                points += number(double(tick)) + "," + number(value ? HIGH : LOW) + " ";
            points += number(double(tick)) + "," + number(v ? HIGH : LOW) + " ";
            value = v;
            any = true;
        }
        if (!any)
            continue;
        // To the plot's end: a trace that ends where it starts still shows its rows.
        points += number(double(d.start + span)) + "," + number(value ? HIGH : LOW);
        s += "<polyline data-wire=\"" + escaped(w.name) + "\" transform=\"translate(" + number(LEFT) + " " +
             number(y) + ") scale(" + number(scale) + " 1) translate(-" + number(double(d.start)) +
             " 0)\" fill=\"none\" stroke=\"" + (pulse ? "#c00" : "#06c") +
             "\" stroke-width=\"2\" vector-effect=\"non-scaling-stroke\" points=\"" + points + "\"/>\n";
        // Each restart named by the boot it begins, beside its pulse.
        if (pulse)
            for (const auto &[tick, note] : d.notes)
                s += "<text x=\"" + number(LEFT + double(tick - d.start) * scale) + "\" dx=\"4\" y=\"" +
                     number(y + 22) + "\" font-size=\"11\" fill=\"#c00\">" + escaped(note) + "</text>\n";
    }
    s += "</svg>\n";
    return s;
}

}  // namespace board
