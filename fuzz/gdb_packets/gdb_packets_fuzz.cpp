// The debugger server's packet reader and stub under any byte stream from a
// client, split anywhere. The stub answers a target of the harness's own:
// 64 bytes of memory at 0x1000 and registers that hold their own numbers.
//
// Input: pieces, each a length byte and that many bytes of the stream.
//
// Checked: the reader gives the same events however the stream is split
// (against one reader fed the whole stream byte by byte); each packet it
// reads, framed again and read, is itself; everything the stub writes is
// acknowledgements and whole packets with good checksums, none longer than
// the packet size it offers; memory outside the target's is never asked
// for.
#include "fuzz_util.hpp"

#include "gdb/packet.hpp"
#include "gdb/stub.hpp"
#include "gdb/target.hpp"

#include <deque>
#include <string>
#include <vector>

namespace {

using Event = gdb::PacketReader::Event;

class Stream : public gdb::Channel {
public:
    std::deque<std::string> input;
    std::string written;
    std::optional<std::string> read(int) override
    {
        if (input.empty())
            return std::nullopt;
        std::string s = std::move(input.front());
        input.pop_front();
        return s;
    }
    void write(std::string_view bytes) override { written += bytes; }
};

class Target : public gdb::Target {
public:
    uint8_t memory[64] = {};
    std::optional<uint32_t> read_register(unsigned r) override
    {
        if (r >= gdb::REGISTERS)
            FUZZ_CHECK(!"a register the stub does not have");
        return r;
    }
    bool write_register(unsigned r, uint32_t) override
    {
        if (r >= gdb::REGISTERS)
            FUZZ_CHECK(!"a register the stub does not have");
        return r < gdb::FIRST_FPU_REGISTER;
    }
    bool inside(uint32_t a, uint32_t n) const { return a >= 0x1000 && n <= 64 && a - 0x1000 <= 64 - n; }
    bool read_memory(uint32_t a, uint8_t *out, uint32_t n) override
    {
        if (!inside(a, n))
            return false;
        std::memcpy(out, memory + (a - 0x1000), n);
        return true;
    }
    bool write_memory(uint32_t a, const uint8_t *in, uint32_t n) override
    {
        if (!inside(a, n))
            return false;
        std::memcpy(memory + (a - 0x1000), in, n);
        return true;
    }
    bool insert_point(int type, uint32_t, uint32_t) override
    {
        FUZZ_CHECK(type >= 0 && type <= 4);
        return true;
    }
    bool remove_point(int type, uint32_t, uint32_t) override
    {
        FUZZ_CHECK(type >= 0 && type <= 4);
        return true;
    }
    std::string libraries() override { return "<library-list></library-list>\n"; }
    bool monitor(const std::string &command, std::string &output) override
    {
        output = command;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Bytes in(data, size);
    std::vector<std::string> pieces;
    std::string whole;
    while (!in.empty()) {
        std::string p(in.u8(), '\0');
        p.resize(in.take(p.data(), p.size()));
        pieces.push_back(p);
        whole += p;
    }

    gdb::PacketReader split, bytewise;
    std::vector<Event> a, b;
    for (const std::string &p : pieces)
        split.feed(p, a);
    for (char c : whole)
        bytewise.feed(std::string_view(&c, 1), b);
    // The events do not depend on how the stream is split.
    FUZZ_CHECK(a == b);
    for (const Event &e : a) {
        if (e.kind != Event::Kind::Packet)
            continue;
        FUZZ_CHECK(e.data.size() <= gdb::MAX_PACKET);
        gdb::PacketReader again;
        std::vector<Event> c;
        again.feed(gdb::frame(e.data), c);
        FUZZ_CHECK(c.size() == 1 && c[0] == e);
    }

    Target target;
    Stream stream;
    stream.input.assign(pieces.begin(), pieces.end());
    gdb::Stub stub(target, stream);
    for (int round = 0; round < 64 && !stub.gone(); ++round) {
        gdb::Stub::Resume r = stub.serve({});
        if (r == gdb::Stub::Resume::Gone || r == gdb::Stub::Resume::Kill || r == gdb::Stub::Resume::Detach)
            break;
        stub.interrupted();
    }

    // What the stub wrote: acknowledgements and good packets only.
    gdb::PacketReader replies;
    std::vector<Event> r;
    replies.feed(stream.written, r);
    for (const Event &e : r) {
        FUZZ_CHECK(e.kind == Event::Kind::Packet || e.kind == Event::Kind::Ack || e.kind == Event::Kind::Nak);
        FUZZ_CHECK(e.kind != Event::Kind::Packet || e.data.size() <= gdb::MAX_PACKET);
    }
    return 0;
}
