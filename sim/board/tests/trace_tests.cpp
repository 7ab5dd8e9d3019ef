// The board's trace from scripted runs: the value-change dump as a viewer
// reads it, and the timing diagram drawn from it.
#include "board_runs.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

using namespace board_runs;

// A value-change dump read back as a waveform viewer reads it: the variables
// from the header, then each line's value from each time stamp on.
struct Dump {
    std::string timescale;
    std::map<std::string, std::string> names;                               // identifier -> name
    std::map<std::string, std::vector<std::pair<uint64_t, char>>> changes;  // by name
    std::vector<uint64_t> events;                                           // of "restart"
    std::vector<std::string> notes;                                         // comments after the header
    bool times_rise = true;
    uint64_t last_stamp = 0;
    // A wire written twice at one time (a glitch of no width in a viewer),
    // or with the value it already had.
    std::vector<std::string> needless;

    explicit Dump(const std::string &text)
    {
        std::istringstream in(text);
        std::string word;
        uint64_t now = 0;
        bool header = true;
        while (in >> word) {
            if (header) {
                if (word == "$timescale") {
                    std::string part;
                    while (in >> part && part != "$end")
                        timescale += (timescale.empty() ? "" : " ") + part;
                } else if (word == "$var") {
                    std::string type, size, id, name, end;
                    in >> type >> size >> id >> name >> end;
                    names[id] = name;
                } else if (word == "$enddefinitions") {
                    header = false;
                }
                continue;
            }
            if (word == "$comment") {
                std::string note;
                for (std::string part; in >> part && part != "$end";)
                    note += (note.empty() ? "" : " ") + part;
                notes.push_back(note);
            } else if (word[0] == '#') {
                uint64_t t = std::stoull(word.substr(1));
                times_rise = times_rise && (t > now || (t == now && changes.empty()));
                now = last_stamp = t;
            } else if (word[0] == '0' || word[0] == '1') {
                std::string name = names.at(word.substr(1));
                if (name == "restart") {
                    events.push_back(now);
                    continue;
                }
                auto &list = changes[name];
                if (!list.empty() && (list.back().first == now || list.back().second == word[0]))
                    needless.push_back(name + " at " + std::to_string(now));
                list.emplace_back(now, word[0]);
            }
        }
    }
    // The value of a line at a time.
    char at(const std::string &name, uint64_t t) const
    {
        char v = 'x';
        for (auto [when, value] : changes.at(name))
            if (when <= t)
                v = value;
        return v;
    }
};

TEST(Script, TraceIsAValueChangeDumpOfTheLinesAndTheRestarts)
{
    harness::TempDir dir;
    const std::string vcd = dir.path() + "/lines.vcd";
    Outcome o = run_board({"--script", "-"}, "advance 1s\ntrace start " + vcd +
                                                 "\nwlan ready\nadvance 1s\nwlan blink\nadvance 1s\n"
                                                 "button hold 500ms\nadvance 1s\ntrace stop\nadvance 1s\n");
    ASSERT_EQ(o.status, 0) << o.err << o.out;
    Dump d(read_file(vcd));
    EXPECT_EQ(d.timescale, "10 ms");
    EXPECT_TRUE(d.times_rise);
    EXPECT_EQ(d.needless, std::vector<std::string>{});
    ASSERT_EQ(d.changes.size(), 4u);
    // From the start (100 ticks): the DMZ LED lit by the boot, the rest off.
    EXPECT_EQ(d.at("reset_button_16", 100), '0');
    EXPECT_EQ(d.at("dmz_led_17", 100), '1');
    EXPECT_EQ(d.at("wlan_led_18", 100), '0');
    // The radio ready lights the WLAN LED at the next poll; the blink puts it
    // out for a while and lights it again.
    EXPECT_EQ(d.at("wlan_led_18", 106), '1');
    auto wlan = d.changes.at("wlan_led_18");
    ASSERT_GE(wlan.size(), 4u);
    EXPECT_EQ(wlan[2].second, '0');
    EXPECT_GE(wlan[2].first, 200u);
    EXPECT_EQ(wlan[3].second, '1');
    EXPECT_LE(wlan[3].first - wlan[2].first, 10u);
    // The button held from 300 to 350 ticks: a short press, a restart at the
    // poll that finds it let go, and a board that comes up with the DMZ LED
    // lit and the WLAN LED off.
    EXPECT_EQ(d.at("reset_button_16", 300), '1');
    EXPECT_EQ(d.at("reset_button_16", 349), '1');
    EXPECT_EQ(d.at("reset_button_16", 350), '0');
    ASSERT_EQ(d.events.size(), 1u);
    EXPECT_GE(d.events[0], 350u);
    EXPECT_LT(d.events[0], 356u);
    EXPECT_EQ(d.at("dmz_led_17", d.events[0] + 1), '1');
    EXPECT_EQ(d.at("wlan_led_18", d.events[0] + 1), '0');
    // The restart again as a wire, high for the one tick.
    EXPECT_EQ(d.at("restart_pulse", 100), '0');
    EXPECT_EQ(d.at("restart_pulse", d.events[0] - 1), '0');
    EXPECT_EQ(d.at("restart_pulse", d.events[0]), '1');
    EXPECT_EQ(d.at("restart_pulse", d.events[0] + 1), '0');
    // Nothing after the stop, and a last time stamp at it: the values held
    // last to the end (the stop comes at 400 ticks).
    for (const auto &[name, list] : d.changes)
        EXPECT_LE(list.back().first, 500u) << name;
    EXPECT_EQ(d.last_stamp, 400u);
}

// The ticks of the restarts as the console dates them: "[    3.55] board:
// *** restart after ...".
std::vector<uint64_t> restarts_shown(const std::string &out)
{
    std::vector<uint64_t> ticks;
    const std::string mark = "] board: *** restart after";
    for (size_t at = 0; (at = out.find(mark, at)) != std::string::npos; at += mark.size()) {
        size_t open = out.rfind('[', at);
        std::string stamp = out.substr(open + 1, at - open - 1);
        size_t point = stamp.find('.');
        ticks.push_back(std::stoull(stamp.substr(0, point)) * 100 + std::stoull(stamp.substr(point + 1)));
    }
    return ticks;
}

// Each restart is dated at the tick the console shows it, beside the boot it
// begins, and its pulse is high for that one tick, whatever else changes then;
// a trace stopped at a restart's tick still ends with the pulse low.
TEST(Script, TraceDatesEachRestartAtItsTick)
{
    struct Case {
        const char *what;
        std::string script;  // the trace is started at 1 s
        uint64_t stop;       // the tick of the stop
    } cases[] = {
        // The radio off: the WLAN LED stays off and the DMZ LED is lit again
        // by the boot, so the restart is all that changes at its tick.
        {"a restart alone at its tick", "button hold 500ms\nadvance 1s\n", 200},
        {"a restart at the stop's tick", "advance 1s\nbrdio restart\n", 200},
        {"restarts beside a line's change",
         "wlan ready\nadvance 1s\nbrdio restart\nwlan ready\nadvance 1s\nbutton hold 500ms\nadvance 1s\n",
         400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        harness::TempDir dir;
        const std::string vcd = dir.path() + "/t.vcd";
        Outcome o =
            run_board({"--script", "-"}, "advance 1s\ntrace start " + vcd + "\n" + c.script + "trace stop\n");
        ASSERT_EQ(o.status, 0) << o.err << o.out;
        Dump d(read_file(vcd));
        const std::vector<uint64_t> shown = restarts_shown(o.out);
        ASSERT_FALSE(shown.empty()) << o.out;
        EXPECT_EQ(d.events, shown);
        EXPECT_TRUE(d.times_rise);
        EXPECT_EQ(d.needless, std::vector<std::string>{});
        std::vector<std::pair<uint64_t, char>> pulse{{100, '0'}};
        std::vector<std::string> boots;
        for (uint64_t t : shown) {
            pulse.insert(pulse.end(), {{t, '1'}, {t + 1, '0'}});
            boots.push_back("boot " + std::to_string(boots.size() + 2));
        }
        EXPECT_EQ(d.changes.at("restart_pulse"), pulse);
        EXPECT_EQ(d.notes, boots);
        EXPECT_EQ(d.last_stamp, std::max(c.stop, shown.back() + 1));
    }
}

// A trace named *.svg is a timing diagram of the same run: each wire a
// polyline whose x is the tick, with exactly the dump's transitions, ending
// at the end of the run; each row says what high means, each restart names
// its boot at its place, and the axis takes ten steps over the run (10 s,
// from 1 s).
TEST(Script, TraceToSvgDrawsTheDumpsTransitions)
{
    harness::TempDir dir;
    auto run = [&](const std::string &file) {
        Outcome o =
            run_board({"--script", "-"}, "advance 1s\ntrace start " + dir.path() + "/" + file +
                                             "\nwlan ready\nadvance 1s\nwlan blink\nbutton hold 500ms\n"
                                             "advance 2s\nbrdio restart\nadvance 7s\n");
        EXPECT_EQ(o.status, 0) << o.err;
        return read_file(dir.path() + "/" + file);
    };
    Dump d(run("lines.vcd"));
    const std::string svg = run("lines.svg");
    ASSERT_EQ(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), svg.find("<svg")) << svg;
    ASSERT_GE(d.events.size(), 2u);  // the short press and the request
    ASSERT_GE(d.changes.at("wlan_led_18").size(), 3u);

    const std::string tag = "<polyline data-wire=\"", attr = "points=\"";
    using Points = std::map<std::string, std::vector<std::pair<double, double>>>;  // wire -> points
    auto points_of = [&](const std::string &diagram) {
        Points drawn;
        for (size_t at = 0; (at = diagram.find(tag, at)) != std::string::npos; ++at) {
            size_t name = at + tag.size(), from = diagram.find(attr, at) + attr.size();
            std::string wire = diagram.substr(name, diagram.find('"', name) - name);
            std::istringstream points(diagram.substr(from, diagram.find('"', from) - from));
            double x, y;
            char comma;
            while (points >> x >> comma >> y)
                drawn[wire].emplace_back(x, y);
        }
        return drawn;
    };
    Points drawn = points_of(svg);
    double high = 1e9, low = -1e9;
    for (const auto &[wire, points] : drawn)
        for (auto [x, y] : points) {
            high = std::min(high, y);
            low = std::max(low, y);
        }
    ASSERT_EQ(drawn.size(), d.changes.size()) << svg;
    for (const auto &[name, changes] : d.changes) {
        SCOPED_TRACE(name);
        const auto &p = drawn[name];
        ASSERT_FALSE(p.empty());
        // The first point is the value at the start; a step up or down is a
        // transition at its x.
        std::vector<std::pair<uint64_t, char>> seen{{uint64_t(p[0].first), p[0].second == high ? '1' : '0'}};
        for (size_t i = 1; i < p.size(); ++i)
            if (p[i].first == p[i - 1].first && p[i].second != p[i - 1].second)
                seen.emplace_back(uint64_t(p[i].first), p[i].second == high ? '1' : '0');
        EXPECT_EQ(seen, changes);
        EXPECT_EQ(uint64_t(p.back().first), d.last_stamp);
    }
    EXPECT_LT(high, low);

    // The texts of the diagram: where each is and what it says.
    struct Text {
        size_t at;
        double x;
        std::string says;
    };
    std::vector<Text> texts;
    for (size_t at = 0; (at = svg.find("<text ", at)) != std::string::npos; ++at) {
        size_t content = svg.find('>', at) + 1, x = svg.find(" x=\"", at);
        texts.push_back({at, x < content ? std::stod(svg.substr(x + 4)) : -1,
                         svg.substr(content, svg.find("</text>", content) - content)});
    }
    std::vector<std::string> marks;
    std::map<std::string, double> mark_x;
    std::vector<std::pair<double, std::string>> boots;
    for (const Text &t : texts) {
        if (t.says.size() > 2 && t.says.find_first_not_of("0123456789") == t.says.size() - 2 &&
            t.says.compare(t.says.size() - 2, 2, " s") == 0) {
            marks.push_back(t.says);
            mark_x[t.says] = t.x;
        }
        if (t.says.compare(0, 5, "boot ") == 0)
            boots.emplace_back(t.x, t.says);
    }
    EXPECT_EQ(marks, (std::vector<std::string>{"1 s", "2 s", "3 s", "4 s", "5 s", "6 s", "7 s", "8 s", "9 s",
                                               "10 s", "11 s"}));
    ASSERT_TRUE(mark_x.count("1 s") && mark_x.count("11 s")) << svg;
    auto x_of = [&](uint64_t tick) {
        return mark_x["1 s"] + double(tick - 100) * (mark_x["11 s"] - mark_x["1 s"]) / 1000;
    };
    ASSERT_EQ(boots.size(), d.events.size()) << svg;
    for (size_t i = 0; i < boots.size(); ++i) {
        EXPECT_EQ(boots[i].second, "boot " + std::to_string(i + 2));
        EXPECT_NEAR(boots[i].first, x_of(d.events[i]), 0.01) << boots[i].second;
    }
    const std::map<std::string, std::string> high_means = {{"reset_button_16", "pressed"},
                                                           {"dmz_led_17", "lit"},
                                                           {"wlan_led_18", "lit"},
                                                           {"restart_pulse", "restarting"}};
    for (const auto &[wire, means] : high_means) {
        size_t row = svg.find(tag + wire + "\"");
        std::string said;
        for (const Text &t : texts)
            if (t.at < row && t.says.compare(0, 6, "high: ") == 0)
                said = t.says;
        EXPECT_EQ(said, "high: " + means) << wire;
    }

    // A trace stopped at the tick it started still draws a row a wire,
    // across the plot.
    Outcome o = run_board({"--script", "-"}, "trace start " + dir.path() + "/still.svg\ntrace stop\n");
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string still = read_file(dir.path() + "/still.svg");
    const Points rows = points_of(still);
    EXPECT_EQ(rows.size(), high_means.size()) << still;
    for (const auto &[wire, points] : rows) {
        SCOPED_TRACE(wire);
        ASSERT_FALSE(points.empty());
        EXPECT_GT(points.back().first, points.front().first) << still;
    }
}

}  // namespace
