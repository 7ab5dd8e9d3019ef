// The coverage count of the MIPS flavour: the line tables of the board's
// objects, the times each line's code ran, and the tracefile lcov reads.
#include "board_modules.hpp"
#include "kernel_fixture.hpp"
#include "kernel/block_tally.hpp"
#include "kernel/coverage.hpp"
#include "kernel/dwarf_lines.hpp"
#include "kernel/endian.hpp"
#include "kernel/gpio.hpp"
#include "kernel/kernel.hpp"
#include "kernel/mips_object.hpp"
#include "kernel/tracefile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using kernel_fixture::FaultRecording;
using kernel_fixture::test_module;

// ---- the line-number programs ----

// A program's bytes, big-endian, built up field by field.
struct Program {
    std::vector<uint8_t> b;
    Program &u8(uint8_t v) { return b.push_back(v), *this; }
    Program &be(uint64_t v, unsigned n)
    {
        for (unsigned i = n; i-- > 0;)
            b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Program &uleb(uint64_t v)
    {
        do {
            uint8_t byte = v & 0x7f;
            v >>= 7;
            b.push_back(byte | (v ? 0x80 : 0));
        } while (v);
        return *this;
    }
    Program &sleb(int64_t v)
    {
        for (bool more = true; more;) {
            uint8_t byte = v & 0x7f;
            v >>= 7;
            more = !((v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40)));
            b.push_back(byte | (more ? 0x80 : 0));
        }
        return *this;
    }
    Program &str(const std::string &s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return u8(0);
    }
};

constexpr int8_t LINE_BASE = -5;
constexpr uint8_t LINE_RANGE = 14, OPCODE_BASE = 13;

// A whole unit: the header of `version` (files a.c in /src and b.h in
// /inc), then `body`. The set_address operands are where `addresses` records.
std::vector<uint8_t> unit(uint16_t version, const std::vector<uint8_t> &body)
{
    Program h;
    h.u8(4);  // minimum instruction length
    if (version >= 4)
        h.u8(1);  // operations per instruction
    h.u8(1).u8(uint8_t(LINE_BASE)).u8(LINE_RANGE).u8(OPCODE_BASE);
    for (uint8_t n : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1})
        h.u8(n);
    h.str("/src").str("/inc").u8(0);
    h.str("a.c").uleb(1).uleb(0).uleb(0).str("b.h").uleb(2).uleb(0).uleb(0).u8(0);
    Program u;
    u.be(version, 2).be(h.b.size(), 4);
    u.b.insert(u.b.end(), h.b.begin(), h.b.end());
    u.b.insert(u.b.end(), body.begin(), body.end());
    Program whole;
    whole.be(u.b.size(), 4);
    whole.b.insert(whole.b.end(), u.b.begin(), u.b.end());
    return whole.b;
}

uint8_t special(int line_step, unsigned address_step)
{
    return uint8_t(OPCODE_BASE + (line_step - LINE_BASE) + LINE_RANGE * address_step);
}

// set_address: its operand placed in .text at `value` when `placed`.
Program &set_address(Program &p, uint32_t value) { return p.u8(0).uleb(5).u8(2).be(value, 4); }

// Section, start, end, file, line, and S where a statement begins.
using Rows = std::vector<std::tuple<std::string, uint32_t, uint32_t, std::string, uint32_t, std::string>>;

Rows ranges_of(const sim::LineTable &t)
{
    Rows out;
    for (const sim::LineTable::Range &r : t.ranges)
        out.emplace_back(r.section, r.start, r.end, t.files[r.file], r.line, r.statement ? "S" : "");
    return out;
}

std::optional<sim::MipsObject::Place> in_text(uint32_t, uint32_t value)
{
    return sim::MipsObject::Place{".text", value};
}

// Every opcode that moves the address or the line, in each header version:
// a row's code runs to the next row's address; a row the next one follows at
// its address has none, but is kept (the line an address begins); a sequence
// ends at end_sequence, and a row there with it.
TEST(LinePrograms, EachOpcodeMovesTheRegistersAsTheStandardSays)
{
    Program body;
    set_address(body, 0x100);
    body.u8(3).sleb(9);      // advance_line: line 10
    body.u8(1);              // copy: row 0x100 line 10
    body.u8(special(0, 0));  // row 0x100 line 10 again: nothing between
    body.u8(special(2, 1));  // 0x104 line 12
    body.u8(2).uleb(2);      // advance_pc by 2 operations: 0x10c
    body.u8(4).uleb(2);      // set_file b.h
    body.u8(5).uleb(7);      // set_column (skipped operand)
    body.u8(3).sleb(-11);    // line 1
    body.u8(1);              // row 0x10c b.h:1
    body.u8(8);              // const_add_pc: (255 - 13) / 14 = 17 operations, 0x150
    body.u8(4).uleb(1).u8(6).u8(7).u8(10).u8(11).u8(12).uleb(0);  // file a.c, no-range opcodes
    body.u8(1);                                                   // row 0x150 a.c:1
    body.u8(9).be(0x10, 2);                                       // fixed_advance_pc: 0x160
    body.u8(0).uleb(2).u8(4).uleb(3);                             // set_discriminator
    body.u8(special(5, 0));                                       // row 0x160 line 6
    body.u8(2).uleb(1);                                           // 0x164
    body.u8(0).uleb(1).u8(1);                                     // end_sequence
    // A second sequence, a file defined on the way.
    set_address(body, 0x20);
    body.u8(0).uleb(8).u8(3).str("c.s").uleb(1).uleb(0).uleb(0);  // define_file: c.s, file 3
    body.u8(4).uleb(3).u8(special(3, 0)).u8(special(0, 2));
    body.u8(0).uleb(1).u8(1);
    const Rows expected{
        {".text", 0x100, 0x100, "/src/a.c", 10, "S"}, {".text", 0x100, 0x104, "/src/a.c", 10, "S"},
        {".text", 0x104, 0x10c, "/src/a.c", 12, "S"}, {".text", 0x10c, 0x150, "/inc/b.h", 1, "S"},
        {".text", 0x150, 0x160, "/src/a.c", 1, ""},   {".text", 0x160, 0x164, "/src/a.c", 6, ""},
        {".text", 0x20, 0x28, "/src/c.s", 4, "S"},
    };
    for (uint16_t version : {2, 3, 4}) {
        std::vector<uint8_t> bytes = unit(version, body.b);
        sim::LineTable t;
        std::string why;
        ASSERT_TRUE(sim::parse_line_programs(bytes.data(), bytes.size(), in_text, t, why)) << why;
        EXPECT_EQ(ranges_of(t), expected) << "version " << version;
    }
}

// A statement goes on through the views of its line at its address, and
// ends where a row of another line or another address follows: code the
// compiler scheduled among another line's is no statement of its own.
TEST(LinePrograms, AStatementGoesOnThroughTheViewsOfItsLine)
{
    Program body;
    set_address(body, 0x10);
    body.u8(special(4, 0));        // 0x10 line 5, a statement
    body.u8(6).u8(special(0, 0));  // 0x10 line 5 again, a view: still the statement
    body.u8(special(1, 1));        // 0x14 line 6, no statement
    body.u8(special(-1, 1));       // 0x18 line 5, no statement
    body.u8(6).u8(special(1, 1));  // 0x1c line 6, a statement
    body.u8(6).u8(special(0, 0));  // 0x1c line 6, a view of it
    body.u8(special(1, 0));        // 0x1c line 7, no statement
    body.u8(special(0, 1));        // 0x20
    body.u8(0).uleb(1).u8(1);
    std::vector<uint8_t> bytes = unit(3, body.b);
    sim::LineTable t;
    std::string why;
    ASSERT_TRUE(sim::parse_line_programs(bytes.data(), bytes.size(), in_text, t, why)) << why;
    EXPECT_EQ(ranges_of(t), (Rows{{".text", 0x10, 0x10, "/src/a.c", 5, "S"},
                                  {".text", 0x10, 0x14, "/src/a.c", 5, "S"},
                                  {".text", 0x14, 0x18, "/src/a.c", 6, ""},
                                  {".text", 0x18, 0x1c, "/src/a.c", 5, ""},
                                  {".text", 0x1c, 0x1c, "/src/a.c", 6, "S"},
                                  {".text", 0x1c, 0x1c, "/src/a.c", 6, "S"},
                                  {".text", 0x1c, 0x20, "/src/a.c", 7, ""}}));
}

// An address no relocation places lies in no section: its sequence gives no
// ranges, and the next sequence is read all the same.
TEST(LinePrograms, AnAddressInNoSectionDropsItsSequence)
{
    Program body;
    set_address(body, 0x40).u8(special(1, 0)).u8(special(1, 1)).u8(0).uleb(1).u8(1);
    set_address(body, 0x80).u8(special(4, 0)).u8(special(1, 1)).u8(0).uleb(1).u8(1);
    std::vector<uint8_t> bytes = unit(3, body.b);
    auto only_0x80 = [](uint32_t, uint32_t value) -> std::optional<sim::MipsObject::Place> {
        if (value == 0x80)
            return sim::MipsObject::Place{".init.text", 0};
        return std::nullopt;
    };
    sim::LineTable t;
    std::string why;
    ASSERT_TRUE(sim::parse_line_programs(bytes.data(), bytes.size(), only_0x80, t, why)) << why;
    EXPECT_EQ(ranges_of(t), (Rows{{".init.text", 0, 4, "/src/a.c", 5, "S"}}));
}

// A malformed program is refused with its reason, never read past its end.
TEST(LinePrograms, MalformedProgramsAreRefusedWithTheirReason)
{
    Program body;
    set_address(body, 0).u8(special(1, 1)).u8(0).uleb(1).u8(1);
    const std::vector<uint8_t> good = unit(3, body.b);
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *says;
    };
    std::vector<Case> cases{
        {"cut in its length", {0, 0}, "runs past the end"},
        {"longer than the section", std::vector<uint8_t>(good.begin(), good.end() - 3), "runs past the end"},
        {"version 5", unit(5, body.b), "version 5"},
        {"a line range of 0", good, "line range"},
        {"an extended opcode past the end", unit(3, {0, 9, 2}), "extended opcode"},
        {"an address of 9 bytes", unit(3, {0, 10, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "9 bytes"},
        {"an operand cut short", unit(3, {3, 0x80}), "cut short"},
    };
    cases[3].bytes[4 + 2 + 4 + 3] = 0;  // line_range of the version 3 header
    for (const Case &c : cases) {
        sim::LineTable t;
        std::string why;
        EXPECT_FALSE(sim::parse_line_programs(c.bytes.data(), c.bytes.size(), in_text, t, why)) << c.what;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
    }
}

// The rows readelf decodes from an object's line table, as ranges: file
// name (without its folder), line, start, end.
std::set<std::tuple<std::string, uint32_t, uint32_t, uint32_t>> readelf_ranges(const std::string &object)
{
    std::set<std::tuple<std::string, uint32_t, uint32_t, uint32_t>> out;
    std::string command = "mips-linux-gnu-readelf --debug-dump=decodedline " + object;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    std::optional<std::tuple<std::string, uint32_t, uint32_t>> last;
    while (fgets(buf, sizeof buf, p)) {
        std::istringstream row(buf);
        std::string file, line, address;
        if (!(row >> file >> line >> address) || (address.compare(0, 2, "0x") != 0 && address != "0"))
            continue;
        uint32_t at = uint32_t(std::stoul(address, nullptr, 16));
        if (last && at > std::get<2>(*last))
            out.insert({std::get<0>(*last), std::get<1>(*last), std::get<2>(*last), at});
        if (line == "-")
            last.reset();
        else
            last.emplace(file, uint32_t(std::stoul(line)), at);
    }
    pclose(p);
    return out;
}

// The line tables of the board's own objects, read as readelf decodes them.
TEST(MipsLineTables, TheBoardsObjectsReadAsReadelfDecodesThem)
{
    std::vector<std::string> modules{"wlandrv"};
    for (const auto &[module, globals] : board_modules::globals())
        modules.push_back(module);
    for (const std::string &m : modules) {
        std::string object = sim::debug_object_path(
            sim::Kernel::default_module_dir(sim::ModuleFlavour::Mips) + "/" + m + ".o");
        sim::MipsObject o;
        sim::LineTable t;
        std::string why;
        ASSERT_TRUE(o.read_debug_copy(object, why)) << why;
        ASSERT_TRUE(sim::read_line_table(o, t, why)) << object << ": " << why;
        std::set<std::tuple<std::string, uint32_t, uint32_t, uint32_t>> ours;
        for (const sim::LineTable::Range &r : t.ranges) {
            EXPECT_EQ(r.section, ".text") << object;
            if (r.start < r.end)
                ours.insert({t.files[r.file].substr(t.files[r.file].rfind('/') + 1), r.line, r.start, r.end});
        }
        auto theirs = readelf_ranges(object);
        ASSERT_FALSE(theirs.empty()) << object;
        EXPECT_EQ(ours, theirs) << object;
    }
}

// The debug copy is read for its line table only: the loader still takes
// none of its debug sections.
TEST(MipsLineTables, TheDebugCopyIsNoObjectTheLoaderTakes)
{
    const std::string debug =
        sim::debug_object_path(sim::Kernel::default_module_dir(sim::ModuleFlavour::Mips) + "/zonelit.o");
    sim::MipsObject o;
    std::string why;
    EXPECT_FALSE(o.read(debug, why));
    EXPECT_NE(why.find("is of type 0x7000001e, which the loader does not take"), std::string::npos) << why;
    EXPECT_TRUE(o.read_debug_copy(debug, why)) << why;
    EXPECT_FALSE(o.read(debug, why));  // and after it, still none
}

// The shipped object, stripped, has no line table: said, not guessed at.
TEST(MipsLineTables, AStrippedObjectHasNone)
{
    sim::MipsObject o;
    sim::LineTable t;
    std::string why;
    ASSERT_TRUE(o.read(sim::Kernel::default_module_dir(sim::ModuleFlavour::Mips) + "/brdio.o", why)) << why;
    EXPECT_FALSE(sim::read_line_table(o, t, why));
    EXPECT_EQ(why, "no line information (.debug_line)");
}

// ---- the count ----

// A suite's boards save their counts and its runner adds them up: what is
// saved merges back whole, twice is twice; a file that cannot be written or
// read, or is not one of counts, is refused with its reason.
TEST(CoverageCounts, SavedCountsMergeBackAndBadFilesAreRefused)
{
    char dir[] = "/tmp/coverage-counts.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string path = std::string(dir) + "/counts", bad = std::string(dir) + "/bad";
    sim::Coverage c;
    c.add("/m/a b.o", ".text", 0, 3);
    c.add("/m/a b.o", ".text", 8, 1);
    c.add("/m/c.o", ".init.text", 4, 0);
    std::string why;
    ASSERT_TRUE(c.save(path, why)) << why;
    sim::Coverage sum;
    ASSERT_TRUE(sum.merge(path, why)) << why;
    ASSERT_TRUE(sum.merge(path, why)) << why;
    sim::Coverage twice;
    for (auto &[object, sections] : c.counts())
        for (auto &[section, offsets] : sections)
            for (auto [offset, times] : offsets)
                twice.add(object, section, offset, 2 * times);
    EXPECT_EQ(sum.counts(), twice.counts());

    EXPECT_FALSE(c.save(std::string(dir) + "/none/counts", why));
    EXPECT_EQ(why, "cannot write " + std::string(dir) + "/none/counts: No such file or directory");
    EXPECT_FALSE(c.save("/dev/full", why));
    EXPECT_EQ(why, "cannot write /dev/full: No space left on device");
    EXPECT_FALSE(sum.merge(std::string(dir) + "/none", why));
    EXPECT_EQ(why, "cannot read " + std::string(dir) + "/none: No such file or directory");
    for (const char *text : {"/m/a.o\t.text\t4\n", "/m/a.o\t.text\tfour\t1\n", "/m/a.o\t.text\t4\t1x\n"}) {
        std::ofstream(bad) << "# board coverage counts: object, section, offset, times\n" << text;
        EXPECT_FALSE(sum.merge(bad, why)) << text;
        EXPECT_EQ(why, bad + ":2: not a line of coverage counts") << text;
    }
    std::ofstream(bad) << "/m/a.o\t.text\t4\t1\n";  // no heading: not such a file
    EXPECT_FALSE(sum.merge(bad, why));
    EXPECT_EQ(why, bad + ":1: not a line of coverage counts");
    EXPECT_EQ(sum.counts(), twice.counts());  // a refused line adds nothing
    std::filesystem::remove_all(dir);
}

// The tally of blocks: each run of a block counts its instructions once; a
// cut gives back what did not run, once, however often the stop is seen;
// what is taken is cleared, for the next module placed there.
TEST(BlockTally, BlocksCutsAndTakes)
{
    constexpr uint32_t BASE = 0xc0000000u;
    sim::BlockTally t(BASE, 0x1000);
    t.block(BASE + 0x10, 16);  // 0x10 0x14 0x18 0x1c
    t.block(BASE + 0x10, 16);
    t.cut(BASE + 0x18);       // the second run stopped before 0x18
    t.cut(BASE + 0x18);       // and the stop is seen again
    t.cut(BASE + 0x40);       // outside the block: nothing
    t.block(BASE + 0x14, 4);  // resumed elsewhere
    t.block(BASE + 0x20, 8);
    t.cut(BASE + 0x20);             // stopped before its first instruction
    t.block(BASE + 0x1000 - 4, 8);  // past the end: not counted
    EXPECT_EQ(t.take(BASE + 0x10, 0x18), (std::vector<uint64_t>{2, 3, 1, 1, 0, 0}));
    EXPECT_EQ(t.take(BASE + 0x10, 0x18), (std::vector<uint64_t>(6, 0)));
    t.block(BASE + 0x10, 4);
    EXPECT_EQ(t.take(BASE, 0x20), (std::vector<uint64_t>{0, 0, 0, 0, 1, 0, 0, 0}));
}

// A count kept while the kernel runs: made active before the kernel's CPU.
struct Counting {
    sim::Coverage coverage;
    Counting() { sim::Coverage::set_active(&coverage); }
    ~Counting() { sim::Coverage::set_active(nullptr); }
};

struct MipsCoverage : ::testing::Test, Counting, FaultRecording {
    MipsCoverage() : FaultRecording(sim::ModuleFlavour::Mips) {}
};

// One source file's records of a tracefile: DA and FNDA by line and name.
struct FileRecords {
    std::map<uint32_t, uint64_t> lines;
    std::map<std::string, uint64_t> functions;
    std::map<std::string, uint32_t> function_lines;
    std::string path;
};

FileRecords records_of(const std::string &tracefile, const std::string &file_name)
{
    FileRecords out;
    std::istringstream in(tracefile);
    bool ours = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("SF:")) {
            ours = line.ends_with("/" + file_name);
            if (ours)
                out.path = line.substr(3);
        } else if (ours && line.starts_with("DA:")) {
            out.lines[std::stoul(line.substr(3))] = std::stoull(line.substr(line.find(',') + 1));
        } else if (ours && line.starts_with("FNDA:")) {
            out.functions[line.substr(line.find(',') + 1)] = std::stoull(line.substr(5));
        } else if (ours && line.starts_with("FN:")) {
            out.function_lines[line.substr(line.find(',') + 1)] = uint32_t(std::stoul(line.substr(3)));
        }
    }
    return out;
}

// The number of the line of a source file that holds `text`.
uint32_t line_holding(const std::string &path, const std::string &text)
{
    std::ifstream f(path);
    uint32_t n = 0;
    for (std::string line; std::getline(f, line);)
        if (++n, line.find(text) != std::string::npos)
            return n;
    ADD_FAILURE() << path << " has no line holding " << text;
    return 0;
}

// A line's count is the times its code ran: the loop's body as many times as
// its rounds over every call, whatever address the module was loaded at and
// across a restart; a line that never ran is there with 0.
TEST_F(MipsCoverage, ALinesCountIsTheTimesItsCodeRan)
{
    const std::string loops = test_module("loops", sim::ModuleFlavour::Mips);
    std::string why;
    ASSERT_EQ(k.insmod(loops, &why), 0) << why;  // init: 5 rounds
    const uint32_t first_start = uint32_t(*k.module_start("loops"));
    ASSERT_TRUE(k.set_module_word("loops", "loops_rounds", 7));
    ASSERT_TRUE(k.call("loops", "loops_run"));
    ASSERT_TRUE(k.call("loops", "loops_run"));  // 14
    ASSERT_EQ(k.rmmod("loops"), 0);
    // Another module takes its pages: it comes back elsewhere.
    ASSERT_EQ(k.insmod(test_module("hilo", sim::ModuleFlavour::Mips), &why), 0) << why;
    ASSERT_EQ(k.insmod(loops, &why), 0) << why;  // 5
    EXPECT_NE(uint32_t(*k.module_start("loops")), first_start);
    ASSERT_TRUE(k.set_module_word("loops", "loops_rounds", 3));
    ASSERT_TRUE(k.call("loops", "loops_run"));  // 3
    k.reset();
    ASSERT_EQ(k.insmod(loops, &why), 0) << why;  // 5, after the restart
    k.reset();
    EXPECT_TRUE(faults.empty()) << faults.front();

    std::vector<std::string> notes;
    FileRecords r = records_of(sim::lcov_tracefile(coverage.counts(), notes), "loops.cpp");
    ASSERT_FALSE(r.path.empty()) << "no record of loops.cpp";
    EXPECT_EQ(r.lines[line_holding(r.path, "// the loop's body")], 5u + 14 + 5 + 3 + 5);
    EXPECT_EQ(r.lines.count(line_holding(r.path, "// never run")), 1u);
    EXPECT_EQ(r.lines[line_holding(r.path, "// never run")], 0u);
    EXPECT_EQ(r.functions["loops_run"], 1u + 2 + 1 + 1 + 1);
    EXPECT_EQ(r.functions["init_module"], 3u);
    EXPECT_EQ(r.functions["cleanup_module"], 1u);
    EXPECT_EQ(r.function_lines["loops_run"], line_holding(r.path, "// where loops_run starts"));
}

// An interrupt stops the code between two instructions of a block, and the
// rest of the block runs when it resumes: counted once, as it ran, also when
// the interrupt runs module code of its own.
TEST_F(MipsCoverage, CodeStoppedForAnInterruptCountsOnce)
{
    std::string why;
    ASSERT_EQ(k.insmod(test_module("loops", sim::ModuleFlavour::Mips), &why), 0) << why;
    ASSERT_TRUE(k.set_module_word("loops", "loops_rounds", 4));
    unsigned interrupts = 0;
    std::function<void()> irq = [&] {
        ++interrupts;
        if (interrupts < 3)
            k.interrupt_on_next_read(sim::GPIO_DATA, irq);
    };
    k.interrupt_on_next_read(sim::GPIO_DATA, irq);
    ASSERT_TRUE(k.call("loops", "loops_masked"));
    EXPECT_EQ(interrupts, 3u);
    k.reset();
    EXPECT_TRUE(faults.empty()) << faults.front();
    std::vector<std::string> notes;
    FileRecords r = records_of(sim::lcov_tracefile(coverage.counts(), notes), "loops.cpp");
    EXPECT_EQ(r.lines[line_holding(r.path, "// after the unmasking")], 4u);
    EXPECT_EQ(r.functions["loops_masked"], 1u);
}

// The count covers the kernels made once it began: one made before counts
// nothing into it (it would say that code ran 0 times that ran).
TEST(MipsCoverageBegun, AKernelMadeBeforeTheCountAddsNothing)
{
    FaultRecording before(sim::ModuleFlavour::Mips);
    Counting counting;
    std::string why;
    ASSERT_EQ(before.k.insmod(test_module("loops", sim::ModuleFlavour::Mips), &why), 0) << why;
    before.k.reset();
    EXPECT_TRUE(counting.coverage.counts().empty());
}

// brdio's get_user error line runs on a request whose argument the caller
// has no memory at, and only then: the fault's fix-up takes the code there,
// and the count follows it.
TEST_F(MipsCoverage, TheGetUserErrorLineRunsOnlyOnTheBadAddressRequest)
{
    constexpr uint32_t PAGE = 0x00410000u, BLOCK = PAGE + 0x100, VALUE = PAGE + 0x200, UNMAPPED = 0x00600000u;
    auto error_line = [&]() -> uint64_t {
        std::vector<std::string> notes;
        FileRecords r = records_of(sim::lcov_tracefile(coverage.counts(), notes), "brdio.cpp");
        return r.path.empty() ? ~uint64_t(0) : r.lines[line_holding(r.path, "get_user error")];
    };
    auto request = [&](uint32_t arg) {
        std::string why;
        ASSERT_EQ(k.insmod("brdio", &why), 0) << why;
        sim::Task &t = k.init_task();  // a restart makes it anew
        t.memory.map(PAGE, sim::AddressSpace::PAGE);
        t.memory.write32(PAGE, BLOCK);
        t.memory.write32(BLOCK + BRDIO_REQUEST_SUBCOMMAND, uint32_t(BRDIO_PRIV_GET_RESTORE));
        t.memory.write32(BLOCK + BRDIO_REQUEST_VALUE_ADDR, VALUE);
        int fd = k.open(t, BRDIO_DEVICE);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(k.ioctl(fd, BRDIO_IOC_PRIVATE, arg), arg == PAGE ? 0 : -14);
        k.close(fd);
        k.reset();
    };
    request(PAGE);
    request(PAGE);
    EXPECT_EQ(error_line(), 0u);
    request(UNMAPPED);
    EXPECT_EQ(error_line(), 1u);
    request(PAGE);
    EXPECT_EQ(error_line(), 1u);
    // The instruction after the faulting read did not run that time: the
    // code went on at the fix-up. Each entry of the exception table: the
    // instruction that reaches caller memory, then its fix-up.
    auto object = std::find_if(coverage.counts().begin(), coverage.counts().end(),
                               [](auto &o) { return o.first.ends_with("/brdio.o"); });
    ASSERT_NE(object, coverage.counts().end());
    sim::MipsObject o;
    std::string why;
    ASSERT_TRUE(o.read_debug_copy(sim::debug_object_path(object->first), why)) << why;
    auto entries = o.words_relocated("__ex_table");
    std::optional<std::vector<uint8_t>> table = o.section_bytes("__ex_table");
    ASSERT_FALSE(entries.empty() || !table);
    const std::map<uint32_t, uint64_t> &text = object->second.at(".text");
    auto times = [&](uint32_t at) -> uint64_t { return text.count(at) ? text.at(at) : 0; };
    uint64_t skipped = 0;
    for (auto &[at, place] : entries)
        if (at % EX_TABLE_ENTRY_BYTES == EX_TABLE_INSN && place.section == ".text") {
            // The symbol's offset, plus the addend the word holds.
            uint32_t insn = place.offset + sim::load_be32(table->data() + at);
            skipped += times(insn) - times(insn + 4);
        }
    EXPECT_EQ(skipped, 1u);
    EXPECT_TRUE(faults.empty()) << faults.front();
}

}  // namespace
