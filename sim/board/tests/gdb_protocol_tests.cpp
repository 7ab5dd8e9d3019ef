// The debugger server's protocol without a CPU: the packet reader on byte
// streams however they come, and the stub's answers to a client, against a
// target of the test's own.
#include "gdb/packet.hpp"
#include "gdb/stub.hpp"
#include "gdb/target.hpp"
#include "kernel/mips_cpu.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace {

using gdb::PacketReader;
using Kind = PacketReader::Event::Kind;

// One reader takes the pieces in turn, so whatever it holds of an unfinished packet has to last
// from one feed to the next. The same vector goes to each feed, and the result is the events of
// the whole stream in order.
std::vector<PacketReader::Event> read_all(const std::vector<std::string> &pieces)
{
    PacketReader r;
    std::vector<PacketReader::Event> out;
    for (const std::string &p : pieces)
        r.feed(p, out);
    return out;
}

// The pieces stand for separate reads of one stream, so their borders may fall anywhere, even
// between the two checksum digits. The events must match in number, order and data. The name
// becomes part of the test's name: keep it unique, of letters, digits and underscores.
struct ReaderCase {
    const char *name;
    std::vector<std::string> pieces;
    std::vector<PacketReader::Event> events;
};

class Reader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, ReadsWhatTheClientSaid) { EXPECT_EQ(read_all(GetParam().pieces), GetParam().events); }

// One byte over the limit: framed whole it is the shortest payload to be refused, and without its
// first byte the longest to be taken. The letter needs no escape, so framing does not change the
// payload's length.
const std::string BIG(gdb::MAX_PACKET + 1, 'a');
std::string framed(const std::string &payload) { return gdb::frame(payload); }

// The checksum is the sum of the payload's bytes modulo 256 in two hex digits: "g" is 0x67, and
// "m10,4" adds up to 0x12e, hence 2e. Cases with a second packet check that the reader finds its
// place again: after a checksum that is not hex, and after a '$' inside an unfinished packet,
// which ends that one as Truncated and starts the next.
INSTANTIATE_TEST_SUITE_P(
    Packets, Reader,
    ::testing::Values(
        ReaderCase{"whole", {"$g#67"}, {{Kind::Packet, "g"}}},
        ReaderCase{"split_anywhere", {"$m1", "0,4", "#", "2", "e"}, {{Kind::Packet, "m10,4"}}},
        ReaderCase{
            "acks_and_interrupt", {"+-\x03"}, {{Kind::Ack, {}}, {Kind::Nak, {}}, {Kind::Interrupt, {}}}},
        ReaderCase{"wrong_checksum", {"$g#00"}, {{Kind::BadChecksum, {}}}},
        ReaderCase{"checksum_not_hex", {"$g#zz$g#67"}, {{Kind::BadChecksum, {}}, {Kind::Packet, "g"}}},
        ReaderCase{"cut_short_by_the_next", {"$m10$g#67"}, {{Kind::Truncated, {}}, {Kind::Packet, "g"}}},
        ReaderCase{"escapes_undone", {framed("X0,1:}#$*")}, {{Kind::Packet, "X0,1:}#$*"}}},
        ReaderCase{"noise_between_packets", {"xyz$g#67"}, {{Kind::Packet, "g"}}},
        ReaderCase{"overlong", {framed(BIG)}, {{Kind::Overlong, {}}}},
        ReaderCase{"longest_taken", {framed(BIG.substr(1))}, {{Kind::Packet, BIG.substr(1)}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Hex, NumbersAndBytes)
{
    EXPECT_EQ(gdb::parse_hex("c0000350"), 0xc0000350u);
    EXPECT_EQ(gdb::parse_hex("C0"), 0xc0u);
    EXPECT_FALSE(gdb::parse_hex(""));
    // Sixteen digits are taken when the upper half only repeats bit 31: c0000350 has that bit set,
    // so ffffffff above it is its sign extension. 40000350 has it clear, so the same upper half
    // makes another number and is refused.
    EXPECT_EQ(gdb::parse_hex("ffffffffc0000350"), 0xc0000350u);
    EXPECT_FALSE(gdb::parse_hex("123456789"));
    EXPECT_FALSE(gdb::parse_hex("ffffffff40000350"));
    EXPECT_FALSE(gdb::parse_hex("12x"));
    // The literal is split because \xff would otherwise take the A as a further hex digit. The
    // length is given because the string starts with a NUL byte.
    EXPECT_EQ(gdb::from_hex("00ff41"), std::string("\0\xff"
                                                   "A",
                                                   3));
    EXPECT_FALSE(gdb::from_hex("0"));
    EXPECT_FALSE(gdb::from_hex("0g"));
    EXPECT_EQ(gdb::word_hex(0x12345678), "12345678");
}

// ---- the stub ----

// The client's side of the stream: what it sends, in order, and all the
// server wrote.
class Script : public gdb::Channel {
public:
    std::deque<std::string> input;
    std::string written;
    // The timeout is ignored, so a read never waits. Each call hands over one element: an empty
    // string is a read that brought nothing from a client still there, while nullopt means that it
    // has left.
    std::optional<std::string> read(int) override
    {
        if (input.empty())
            return std::nullopt;  // the client is gone
        std::string s = input.front();
        input.pop_front();
        return s;
    }
    void write(std::string_view bytes) override { written += bytes; }
};

// Sixteen bytes of memory at 0x1000 and the registers' own numbers as values.
class FakeTarget : public gdb::Target {
public:
    // Holds just the registers that were written; another one reads as its own number, so the pc,
    // register 37, reads 00000025.
    std::map<unsigned, uint32_t> regs;
    uint8_t memory[16] = {};
    std::vector<std::string> points;
    std::optional<uint32_t> read_register(unsigned r) override
    {
        // The target has no FPU registers to give. The stub turns this into zero for a read (p26)
        // and into E16 for a write.
        if (r >= gdb::FIRST_FPU_REGISTER)
            return std::nullopt;
        // The count comes first because regs[r] on a missing key would insert a zero and return it
        // from then on.
        return regs.count(r) ? regs[r] : r;
    }
    bool write_register(unsigned r, uint32_t v) override
    {
        if (r >= gdb::FIRST_FPU_REGISTER)
            return false;
        regs[r] = v;
        return true;
    }
    bool read_memory(uint32_t a, uint8_t *out, uint32_t n) override
    {
        // The end is exclusive: two bytes at 0x100e fit, three do not. A range that reaches
        // outside is refused whole, before any byte is copied.
        if (a < 0x1000 || a + n > 0x1010)
            return false;
        std::copy(memory + (a - 0x1000), memory + (a - 0x1000) + n, out);
        return true;
    }
    bool write_memory(uint32_t a, const uint8_t *in, uint32_t n) override
    {
        if (a < 0x1000 || a + n > 0x1010)
            return false;
        std::copy(in, in + n, memory + (a - 0x1000));
        return true;
    }
    bool insert_point(int type, uint32_t a, uint32_t n) override
    {
        points.push_back("+" + std::to_string(type) + "@" + std::to_string(a) + "/" + std::to_string(n));
        // Type 4 stands for a valid kind of point that the target cannot place: the client gets
        // E16, where the unknown type 9 gets E01.
        return type != 4;
    }
    bool remove_point(int type, uint32_t a, uint32_t n) override
    {
        points.push_back("-" + std::to_string(type) + "@" + std::to_string(a) + "/" + std::to_string(n));
        return true;
    }
    std::string libraries() override { return "<library-list/>"; }
    bool monitor(const std::string &command, std::string &output) override
    {
        // Echoing the command shows that the stub decoded its hex before passing it on.
        output = "ran " + command + "\n";
        return true;
    }
};

// The replies the server sent, each checked against its checksum.
std::vector<std::string> replies(const std::string &written)
{
    PacketReader r;
    std::vector<PacketReader::Event> events;
    r.feed(written, events);
    std::vector<std::string> out;
    for (auto &e : events) {
        // A bad checksum or a cut packet from the server fails the test here. Acks and naks are
        // let through but not returned, so tests that care about them look at the raw bytes.
        EXPECT_TRUE(e.kind == Kind::Packet || e.kind == Kind::Ack || e.kind == Kind::Nak)
            << "not a good packet in " << written;
        if (e.kind == Kind::Packet)
            out.push_back(e.data);
    }
    return out;
}

// Packet and reply are bare payloads, without '$' and checksum. An empty reply is still a packet
// that must be sent: it is how the protocol says that a request is not supported.
struct StubCase {
    const char *name;
    std::string packet;
    std::string reply;
};

class Answers : public ::testing::TestWithParam<StubCase> {};

// Each packet is acknowledged and answered; the client then leaves.
TEST_P(Answers, Packet)
{
    FakeTarget t;
    t.memory[0] = 0xde;
    t.memory[1] = 0xad;
    Script s;
    s.input = {gdb::frame(GetParam().packet)};
    gdb::Stub stub(t, s);
    // The script holds a single packet, so the read after it finds the client gone and serve
    // returns.
    EXPECT_EQ(stub.serve({}), gdb::Stub::Resume::Gone);
    ASSERT_EQ(s.written.substr(0, 1), "+");
    std::vector<std::string> got = replies(s.written);
    ASSERT_EQ(got.size(), 1u) << s.written;
    EXPECT_EQ(got[0], GetParam().reply);
}

// Numbers in packets are hex: p25 is register 37, p26 the first FPU register, and p48 is 72, one
// past the last. In the qXfer replies 'm' means that more follows and 'l' that this is the last
// part; 0x16 asks for 22 bytes, exactly the XML declaration with its newline.
INSTANTIATE_TEST_SUITE_P(
    Packets, Answers,
    ::testing::Values(
        StubCase{"stop_reason", "?", "T0525:00000025;thread:1;"}, StubCase{"one_register", "p25", "00000025"},
        StubCase{"fpu_register_reads_zero", "p26", "00000000"},
        StubCase{"register_out_of_range", "p48", "E01"},
        StubCase{"fpu_register_write_refused", "P26=00000001", "E16"},
        StubCase{"register_write", "P1=00000007", "OK"}, StubCase{"memory", "m1000,2", "dead"},
        StubCase{"memory_nothing_backs", "m2000,4", "E14"}, StubCase{"memory_bad_arguments", "m1000", "E01"},
        StubCase{"memory_write", "M1002,2:beef", "OK"},
        StubCase{"memory_write_wrong_length", "M1002,2:be", "E01"},
        StubCase{"binary_write", "X1000,1:#", "OK"}, StubCase{"breakpoint", "Z0,c0000350,4", "OK"},
        StubCase{"point_refused", "Z4,1000,4", "E16"}, StubCase{"point_bad_type", "Z9,1000,4", "E01"},
        StubCase{"unknown_packet", "qNoSuchThing", ""}, StubCase{"unknown_letter", "!", ""},
        StubCase{"features", "qXfer:features:read:target.xml:0,16", "m<?xml version=\"1.0\"?>\n"},
        StubCase{"features_end", "qXfer:features:read:target.xml:ffff,10", "l"},
        StubCase{"features_no_such_annex", "qXfer:features:read:other.xml:0,10", "E00"},
        StubCase{"libraries", "qXfer:libraries:read::0,100", "l<library-list/>"},
        StubCase{"resume_actions", "vCont?", "vCont;c;C;s;S"},
        StubCase{"attached_to_a_running_board", "qAttached", "1"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Stub, WrongChecksumIsAskedForAgainAndTheRetryAnswered)
{
    FakeTarget t;
    Script s;
    s.input = {"$p25#00", gdb::frame("p25")};
    gdb::Stub stub(t, s);
    stub.serve({});
    // The bad packet gets '-' and no reply; only the retry is acknowledged and answered.
    EXPECT_EQ(s.written, "-+" + gdb::frame("00000025"));
}

TEST(Stub, OverlongPacketGetsAnErrorReply)
{
    FakeTarget t;
    Script s;
    // The letter and MAX_PACKET zeros make a payload one byte too long.
    s.input = {gdb::frame("m" + std::string(gdb::MAX_PACKET, '0'))};
    gdb::Stub stub(t, s);
    stub.serve({});
    EXPECT_EQ(replies(s.written), std::vector<std::string>{"E01"});
}

TEST(Stub, NakResendsTheLastReply)
{
    FakeTarget t;
    Script s;
    s.input = {gdb::frame("p1"), "-"};
    gdb::Stub stub(t, s);
    stub.serve({});
    // One '+' only: the client's '-' is not acknowledged itself, it just brings the same framed
    // reply again.
    EXPECT_EQ(s.written, "+" + gdb::frame("00000001") + gdb::frame("00000001"));
}

// Continue and step hand the CPU back; the next stop is told at once, with
// what stopped it.
TEST(Stub, ResumeThenTheStopReplyWithItsReason)
{
    FakeTarget t;
    Script s;
    s.input = {gdb::frame("vCont;s:1")};
    gdb::Stub stub(t, s);
    EXPECT_EQ(stub.serve({}), gdb::Stub::Resume::Step);
    EXPECT_EQ(s.written, "+");  // no reply until the stop
    // The same stub goes on, as it must remember that the client resumed and is owed a stop reply.
    // The first serve had none to send.
    s.input = {gdb::frame("c")};
    gdb::Stop watch;
    watch.watch = gdb::Stop::Watch::Write;
    watch.watch_address = 0x1004;
    EXPECT_EQ(stub.serve(watch), gdb::Stub::Resume::Continue);
    s.input = {gdb::frame("D")};
    gdb::Stop fault;
    fault.signal = gdb::SIGNAL_SEGV;
    EXPECT_EQ(stub.serve(fault), gdb::Stub::Resume::Detach);
    // The output of all three serve calls: each stop is told before the next packet is read, and
    // "c" itself has no reply. The watched address and the signal are in hex, 0b being 11.
    EXPECT_EQ(replies(s.written), (std::vector<std::string>{"T05watch:1004;25:00000025;thread:1;",
                                                            "T0b25:00000025;thread:1;", "OK"}));
}

TEST(Stub, KillEndsTheSessionUnansweredAndVKillWithOk)
{
    FakeTarget t;
    Script s;
    s.input = {gdb::frame("k")};
    gdb::Stub stub(t, s);
    EXPECT_EQ(stub.serve({}), gdb::Stub::Resume::Kill);
    EXPECT_EQ(s.written, "+");
    Script v;
    v.input = {gdb::frame("vKill;1")};
    gdb::Stub vstub(t, v);
    EXPECT_EQ(vstub.serve({}), gdb::Stub::Resume::Kill);
    EXPECT_EQ(replies(v.written), std::vector<std::string>{"OK"});
}

TEST(Stub, MonitorOutputComesAsConsoleOutputThenOk)
{
    FakeTarget t;
    Script s;
    // The trailing "+" is the client's ack, which must not bring a further reply.
    s.input = {gdb::frame("qRcmd," + gdb::to_hex("uptime")), "+"};
    gdb::Stub stub(t, s);
    stub.serve({});
    EXPECT_EQ(replies(s.written), (std::vector<std::string>{"O" + gdb::to_hex("ran uptime\n"), "OK"}));
}

TEST(Stub, InterruptWhileRunningAndTheClientLeaving)
{
    FakeTarget t;
    Script s;
    gdb::Stub stub(t, s);
    // Each call of interrupted takes one of these: nothing, a packet, the interrupt byte. The
    // fourth call finds the script empty, and only then does gone turn true.
    s.input = {"", gdb::frame("g"), "\x03"};
    EXPECT_FALSE(stub.interrupted());
    // A packet while the target runs is taken, not answered.
    EXPECT_FALSE(stub.interrupted());
    EXPECT_EQ(s.written, "+");
    EXPECT_TRUE(stub.interrupted());
    EXPECT_FALSE(stub.gone());
    EXPECT_FALSE(stub.interrupted());
    EXPECT_TRUE(stub.gone());
}

TEST(Target, DescriptionNamesTheFeaturesAndTheBoardsRegisters)
{
    const std::string &x = gdb::target_xml();
    for (const char *f : {"org.gnu.gdb.mips.cpu", "org.gnu.gdb.mips.cp0", "org.gnu.gdb.mips.fpu"})
        EXPECT_NE(x.find(f), std::string::npos) << f;
    EXPECT_NE(x.find("<reg name=\"pc\" bitsize=\"32\" regnum=\"37\"/>"), std::string::npos);
    EXPECT_NE(x.find("<reg name=\"status\" bitsize=\"32\" regnum=\"32\"/>"), std::string::npos);
    EXPECT_NE(x.find("<reg name=\"fir\" bitsize=\"32\" group=\"float\" regnum=\"71\"/>"), std::string::npos);
    // The description's regnum is decimal, so 37 here is the p25 of the packets. Register 38
    // belongs to the FPU and has no counterpart in the CPU.
    EXPECT_EQ(gdb::cpu_register(37), sim::MipsCpu::PC);
    EXPECT_EQ(gdb::cpu_register(33), sim::MipsCpu::LO);
    EXPECT_FALSE(gdb::cpu_register(38));
}

TEST(Target, LibraryListPlacesEachSection)
{
    // Addresses are written sign-extended to 64 bits, the form that parse_hex folds back to 32.
    // The ampersand in the path must be escaped for the XML to be well formed.
    EXPECT_EQ(gdb::library_list_xml({{"/m/debug/a&b.o", {{".text", 0xc0000080}, {".bss", 0xc0000940}}}}),
              "<library-list>\n<library name=\"/m/debug/a&amp;b.o\"><section address=\"0xffffffffc0000080\"/>"
              "<section address=\"0xffffffffc0000940\"/></library>\n</library-list>\n");
}

}  // namespace
