/*
 * Turns execution counts, kept by object, section and instruction offset, into the text of an lcov
 * tracefile. For each object, add_object reads the debug copy's line table and functions, then
 * folds the instruction counts into per-source-file records shared by all objects. Once every
 * object is in, lcov_tracefile writes those records out, one block per source file. An object that
 * can't be placed adds a note and no counts, and the rest still go through.
 */
#include "tracefile.hpp"

#include "dwarf_lines.hpp"
#include "mips_object.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace sim {

namespace {

struct FileRecord {
    std::map<uint32_t, uint64_t> lines;                              // line: times
    // A new entry starts at 0, 0, so counts can be added without a check for a first sighting.
    std::map<std::string, std::pair<uint32_t, uint64_t>> functions;  // name: its line, times entered
};

// Adds what one object ran to the records of its source files. False, with
// the reason, when it has no line table to place its code by.
bool add_object(const std::string &path, const std::map<std::string, std::map<uint32_t, uint64_t>> &counts,
                std::map<std::string, FileRecord> &files, std::string &why)
{
    MipsObject object;
    LineTable table;
    // Both reads come before anything is written to files, so a failed object leaves no partial
    // counts behind.
    if (!object.read_debug_copy(debug_object_path(path), why) || !read_line_table(object, table, why))
        return false;
    std::vector<MipsObject::Function> functions = object.functions();
    // A section or offset with no count gives 0, which is how code that never ran still gets its
    // lines listed.
    auto times = [&](const std::string &section, uint32_t offset) -> uint64_t {
        auto s = counts.find(section);
        if (s == counts.end())
            return 0;
        auto o = s->second.find(offset);
        return o == s->second.end() ? 0 : o->second;
    };
    // The function holding an instruction, by its index; functions.size():
    // none (code of the section itself).
    auto holder = [&](const std::string &section, uint32_t offset) {
        for (size_t i = 0; i < functions.size(); ++i) {
            const MipsObject::Function &f = functions[i];
            // The lower bound is tested first because the offsets are unsigned: below
            // f.start.offset the subtraction would wrap.
            if (f.start.section == section && offset >= f.start.offset && offset - f.start.offset < f.size)
                return i;
        }
        return functions.size();
    };

    // (file, line, holder): the count of the line's most-run instruction
    // there, among its statements' when it has any.
    struct Most {
        // Maxima, not sums: a line of three instructions run 5 times each counts 5, not 15.
        uint64_t statements = 0, all = 0;
        bool has_statements = false;
    };
    std::map<std::tuple<uint32_t, uint32_t, size_t, std::string>, Most> most;
    // Steps through whole four-byte instructions: a range from 0x10 to 0x1c looks up 0x10, 0x14
    // and 0x18.
    for (const LineTable::Range &r : table.ranges)
        for (uint32_t at = r.start & ~3u; at < r.end; at += 4) {
            Most &m = most[{r.file, r.line, holder(r.section, at), r.section}];
            uint64_t n = times(r.section, at);
            m.all = std::max(m.all, n);
            if (r.statement) {
                m.statements = std::max(m.statements, n);
                m.has_statements = true;
            }
        }
    for (auto &[key, m] : most) {
        auto &[file, line, in, section] = key;
        // Separate copies of a line do add up, across holders, sections and objects: 5 runs in one
        // function and 2 in another make 7.
        files[table.files[file]].lines[line] += m.has_statements ? m.statements : m.all;
    }
    for (const MipsObject::Function &f : functions) {
        if (f.size == 0)
            continue;
        // Its line: that of the first row at its start.
        auto r = std::find_if(table.ranges.begin(), table.ranges.end(), [&](const LineTable::Range &r) {
            return r.section == f.start.section && r.start == f.start.offset;
        });
        if (r == table.ranges.end())
            continue;
        auto &record = files[table.files[r->file]].functions[f.name];
        record.first = r->line;
        // The count at the first instruction stands for entries. Objects sharing a source file and
        // function name add up here, while the line is that of the last one added.
        record.second += times(f.start.section, f.start.offset);
    }
    return true;
}

}  // namespace

std::string lcov_tracefile(const Coverage::Counts &counts, std::vector<std::string> &notes)
{
    std::map<std::string, FileRecord> files;
    for (auto &[object, sections] : counts) {
        std::string why;
        if (!add_object(object, sections, files, why))
            notes.push_back(object + ": no line information (" + why + "): build it with -g into " +
                            debug_object_path(object.substr(object.rfind('/') + 1)) +
                            " beside it; its lines are left out");
    }
    std::string out = "TN:\n";
    for (auto &[path, record] : files) {
        if (path.empty())
            continue;
        out += "SF:" + path + "\n";
        std::vector<std::pair<uint32_t, std::string>> by_line;
        for (auto &[name, f] : record.functions)
            by_line.emplace_back(f.first, name);
        // Orders by line, then by name where functions share a line.
        std::sort(by_line.begin(), by_line.end());
        size_t hit = 0;
        for (auto &[line, name] : by_line)
            out += "FN:" + std::to_string(line) + "," + name + "\n";
        for (auto &[line, name] : by_line) {
            uint64_t n = record.functions[name].second;
            hit += n > 0;
            out += "FNDA:" + std::to_string(n) + "," + name + "\n";
        }
        out += "FNF:" + std::to_string(by_line.size()) + "\nFNH:" + std::to_string(hit) + "\n";
        size_t lines_hit = 0;
        for (auto [line, n] : record.lines) {
            // A line with count 0 is still written and counts towards LF, but not LH.
            lines_hit += n > 0;
            out += "DA:" + std::to_string(line) + "," + std::to_string(n) + "\n";
        }
        out += "LF:" + std::to_string(record.lines.size()) + "\nLH:" + std::to_string(lines_hit) + "\n";
        out += "end_of_record\n";
    }
    return out;
}

}  // namespace sim
