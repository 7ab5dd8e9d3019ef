/*
 * Runs a debugging session for one client as a loop over packets. serve() reads bytes, take() has
 * the reader split them into events, handle() looks the packet up in a table, and the string its
 * handler returns is framed and sent. resume_ links these steps: a handler sets it, take() stops
 * at it and serve() returns it. waiting_ outlives the call, so the next serve() opens with a stop
 * reply only after a Continue or Step. Between two serve() calls the caller can poll interrupted()
 * and pass on output(). Once gone_ is set it stays set, and serve() returns Gone at once.
 */
#include "stub.hpp"

#include "target.hpp"

#include <cstring>

namespace gdb {

namespace {

constexpr const char *ERROR_ARGS = "E01";     // a packet that does not parse
constexpr const char *ERROR_MEMORY = "E14";   // memory nothing backs (EFAULT)
constexpr const char *ERROR_REFUSED = "E16";  // what the target cannot do

// "addr,length" in hex, the whole of `text`.
std::optional<std::pair<uint32_t, uint32_t>> address_length(std::string_view text)
{
    // Splits at the first comma, and both halves must parse: "80001000,20" gives address
    // 0x80001000 and length 32.
    size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    auto a = parse_hex(text.substr(0, comma)), n = parse_hex(text.substr(comma + 1));
    if (!a || !n)
        return std::nullopt;
    return std::pair{*a, *n};
}

// substr() clamps to the end of s, so a text shorter than the prefix compares unequal instead of
// being read past its end.
bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// A packet, by its first letters, and what answers it: the whole packet
// (`exact`) or any packet that begins so.
struct Stub::Command {
    const char *name;
    bool exact;
    std::string (*run)(Stub &, const std::string &packet);
};

// The names differ in their first character, so at most one entry matches a packet and the order
// of the table does not matter. Handlers for one-letter packets get the text after the letter;
// query() and v_packet() get the whole packet, because they compare longer names themselves.
const Stub::Command Stub::COMMANDS[] = {
    {"?", true, [](Stub &s, const std::string &) { return s.stop_reply(); }},
    {"g", true, [](Stub &s, const std::string &) { return s.read_registers(); }},
    {"G", false, [](Stub &s, const std::string &p) { return s.write_registers(std::string_view(p).substr(1)); }},
    {"p", false, [](Stub &s, const std::string &p) { return s.read_register(std::string_view(p).substr(1)); }},
    {"P", false, [](Stub &s, const std::string &p) { return s.write_register(std::string_view(p).substr(1)); }},
    {"m", false, [](Stub &s, const std::string &p) { return s.read_memory(std::string_view(p).substr(1)); }},
    {"M", false,
     [](Stub &s, const std::string &p) { return s.write_memory(std::string_view(p).substr(1), false); }},
    {"X", false, [](Stub &s, const std::string &p) { return s.write_memory(std::string_view(p).substr(1), true); }},
    {"Z", false, [](Stub &s, const std::string &p) { return s.point(std::string_view(p).substr(1), true); }},
    {"z", false, [](Stub &s, const std::string &p) { return s.point(std::string_view(p).substr(1), false); }},
    {"c", false, [](Stub &s, const std::string &) { return s.resume("c"); }},
    {"C", false, [](Stub &s, const std::string &) { return s.resume("c"); }},
    {"s", false, [](Stub &s, const std::string &) { return s.resume("s"); }},
    {"S", false, [](Stub &s, const std::string &) { return s.resume("s"); }},
    {"D", false,
     [](Stub &s, const std::string &) {
         // take() still sends this reply, since Detach is exempt from the rule that a resume is
         // left unanswered.
         s.resume_ = Resume::Detach;
         return std::string("OK");
     }},
    {"k", true,
     [](Stub &s, const std::string &) {
         // The empty string tells take() to send nothing at all for this packet.
         s.resume_ = Resume::Kill;
         return std::string();
     }},
    // One thread: the CPU.
    {"H", false, [](Stub &, const std::string &) { return std::string("OK"); }},
    {"T", false, [](Stub &, const std::string &) { return std::string("OK"); }},
    {"q", false, [](Stub &s, const std::string &p) { return s.query(p); }},
    {"Q", false, [](Stub &, const std::string &) { return std::string(); }},
    {"v", false, [](Stub &s, const std::string &p) { return s.v_packet(p); }},
};

// ---- the byte stream ----

void Stub::send(const std::string &payload)
{
    // The framed bytes are kept, so that a Nak is answered by the very same packet without running
    // its command a second time.
    last_sent_ = frame(payload);
    channel_.write(last_sent_);
}

// The client's bytes: each packet acknowledged and answered; a bad one asked
// for again.
bool Stub::take(std::string_view bytes)
{
    using Kind = PacketReader::Event::Kind;
    // The list is a member, reused from call to call; without the clear, the packets of the last
    // call would be handled again.
    events_.clear();
    reader_.feed(bytes, events_);
    for (PacketReader::Event &e : events_) {
        switch (e.kind) {
        case Kind::Packet: {
            // The acknowledgement goes out before the handler runs, because monitor() sends
            // packets of its own and they must come after it.
            channel_.write("+");
            std::string reply = handle(e.data);
            // A kill is answered only as vKill; a resume is answered with the
            // stop to come.
            if (resume_ == Resume::Kill) {
                if (!reply.empty())
                    send(reply);
                return true;
            }
            // Only Continue and Step leave here unanswered: the next serve() sends their stop
            // reply. Detach goes on to the send below, so the client gets its OK.
            if (resume_ && resume_ != Resume::Detach && resume_ != Resume::Gone)
                break;
            send(reply);
            break;
        }
        // An overlong packet is acknowledged and refused. Asking for it again would only bring the
        // same packet, too long once more.
        case Kind::Overlong:
            channel_.write("+");
            send(ERROR_ARGS);
            break;
        case Kind::BadChecksum:
        case Kind::Truncated:
            channel_.write("-");
            break;
        case Kind::Nak:
            // Before the first reply there is nothing to repeat.
            if (!last_sent_.empty())
                channel_.write(last_sent_);
            break;
        case Kind::Ack:
            break;
        case Kind::Interrupt:
            break;  // the target already stands
        }
        // The target is to go on, so the handlers, which expect it to stand, must run no more in
        // this call.
        if (resume_)
            return true;
    }
    return true;
}

Stub::Resume Stub::serve(const Stop &stop)
{
    // Stored before anything is sent: stop_reply() reads it here and again for each "?" the client
    // sends during this stop.
    stop_ = stop;
    resume_.reset();
    if (gone_)
        return Resume::Gone;
    // False on the first call, when no client has resumed anything yet; that client learns the
    // reason by asking with "?". A stop reply nobody waits for would be taken as the answer to
    // some other packet.
    if (waiting_)
        send(stop_reply());
    waiting_ = false;
    // Each round waits without limit and may handle several packets; most leave resume_ empty and
    // the loop goes on.
    while (!resume_) {
        std::optional<std::string> bytes = channel_.read(-1);
        if (!bytes) {
            gone_ = true;
            return Resume::Gone;
        }
        take(*bytes);
    }
    Resume r = *resume_;
    resume_.reset();
    // After Detach or Kill nobody waits, so output() stays silent and a later serve() sends no
    // stop reply.
    waiting_ = r == Resume::Continue || r == Resume::Step;
    return r;
}

bool Stub::interrupted()
{
    if (gone_)
        return false;
    // A timeout of 0 returns at once. An empty string means nothing came, while no value at all
    // means the client is gone.
    std::optional<std::string> bytes = channel_.read(0);
    if (!bytes) {
        gone_ = true;
        return false;
    }
    events_.clear();
    reader_.feed(*bytes, events_);
    bool stop = false;
    // The whole batch is looked through, so an interrupt counts wherever it stands and the packets
    // around it are still acknowledged.
    for (const PacketReader::Event &e : events_) {
        if (e.kind == PacketReader::Event::Kind::Interrupt)
            stop = true;
        // A packet while the target runs is none the protocol allows here
        // (all-stop mode): it is taken, and left unanswered.
        else if (e.kind == PacketReader::Event::Kind::Packet)
            channel_.write("+");
    }
    return stop;
}

void Stub::output(const std::string &text)
{
    // The protocol takes "O" packets only while the client waits for a stop reply; at other times
    // the text is dropped.
    if (!gone_ && waiting_)
        send("O" + to_hex(text));
}

void Stub::exited(int status)
{
    if (gone_)
        return;
    // The mask keeps the status to two digits, which fits the buffer: 259 (0x103) gives "W03" and
    // -1 gives "Wff".
    char w[8];
    std::snprintf(w, sizeof w, "W%02x", unsigned(status) & 0xff);
    send(w);
    // The exit packet was the stop reply the client waited for, so neither output() nor the next
    // serve() may send another.
    waiting_ = false;
}

std::string Stub::stop_reply() const
{
    // Builds the signal first, then "name:value;" pairs. A trap from a write watchpoint at
    // 0x80001000 begins "T05watch:80001000;", then come the pc and the thread.
    char head[8];
    std::snprintf(head, sizeof head, "T%02x", unsigned(stop_.signal));
    std::string r = head;
    if (stop_.library)
        r += "library:;";
    if (stop_.watch != Stop::Watch::None) {
        const char *kind = stop_.watch == Stop::Watch::Write  ? "watch"
                           : stop_.watch == Stop::Watch::Read ? "rwatch"
                                                              : "awatch";
        char at[16];
        std::snprintf(at, sizeof at, "%x", stop_.watch_address);
        r += std::string(kind) + ":" + at + ";";
    }
    // Sending the pc along spares the client a request at each stop. Its number goes out in hex,
    // so register 37 appears as "25:". A target that gives no pc just leaves the pair out.
    if (std::optional<uint32_t> pc = target_.read_register(PC_REGISTER)) {
        char reg[8];
        std::snprintf(reg, sizeof reg, "%02x:", PC_REGISTER);
        r += reg + word_hex(*pc) + ";";
    }
    return r + "thread:1;";
}

// ---- the packets ----

std::string Stub::handle(const std::string &packet)
{
    // An exact entry refuses longer packets: "g" matches only itself, and "g1" falls through to
    // the empty reply.
    for (const Command &c : COMMANDS)
        if (c.exact ? packet == c.name : starts(packet, c.name))
            return c.run(*this, packet);
    return {};  // unknown: the protocol's empty reply
}

std::string Stub::read_registers()
{
    std::string out;
    // A register the target does not give is sent as 0 and not skipped, because the client finds
    // each value by its position alone.
    for (unsigned r = 0; r < REGISTERS; ++r)
        out += word_hex(target_.read_register(r).value_or(0));
    return out;
}

std::string Stub::write_registers(std::string_view hex)
{
    std::optional<std::string> bytes = from_hex(hex);
    // The packet must carry all 72 registers, 288 bytes or 576 hex digits.
    if (!bytes || bytes->size() != 4 * REGISTERS)
        return ERROR_ARGS;
    // Register r lies at byte 4 * r, highest byte first: 80 00 10 00 is 0x80001000. The unsigned
    // view keeps bytes from 0x80 up from being extended by their sign. A refusal ends the loop
    // with the registers before it already written.
    for (unsigned r = 0; r < REGISTERS; ++r) {
        auto b = reinterpret_cast<const uint8_t *>(bytes->data() + 4 * r);
        uint32_t v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        // The registers the board lacks take back only what they hold.
        if (target_.read_register(r).value_or(0) != v && !target_.write_register(r, v))
            return ERROR_REFUSED;
    }
    return "OK";
}

std::string Stub::read_register(std::string_view args)
{
    std::optional<uint32_t> r = parse_hex(args);
    // Numbers are in hex, so "p25" asks for register 37, the pc. The bound keeps 72 and above from
    // the target; a register in range without a value reads as 0, as in read_registers().
    if (!r || *r >= REGISTERS)
        return ERROR_ARGS;
    return word_hex(target_.read_register(*r).value_or(0));
}

std::string Stub::write_register(std::string_view args)
{
    size_t eq = args.find('=');
    if (eq == std::string_view::npos)
        return ERROR_ARGS;
    std::optional<uint32_t> r = parse_hex(args.substr(0, eq));
    std::optional<std::string> v = from_hex(args.substr(eq + 1));
    // "25=80001000" sets the pc. The value must be exactly four bytes, which the shifts below rely
    // on.
    if (!r || *r >= REGISTERS || !v || v->size() != 4)
        return ERROR_ARGS;
    auto b = reinterpret_cast<const uint8_t *>(v->data());
    uint32_t value = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return target_.write_register(*r, value) ? "OK" : ERROR_REFUSED;
}

std::string Stub::read_memory(std::string_view args)
{
    auto al = address_length(args);
    if (!al)
        return ERROR_ARGS;
    // As much as a reply holds; the client asks again for the rest.
    uint32_t length = std::min<uint32_t>(al->second, MAX_PACKET / 2);
    // Each byte becomes two hex digits in the reply, hence the limit of half a packet. The buffer
    // has its full size before the target writes into it.
    std::string bytes(length, '\0');
    if (!target_.read_memory(al->first, reinterpret_cast<uint8_t *>(bytes.data()), length))
        return ERROR_MEMORY;
    return to_hex(bytes);
}

std::string Stub::write_memory(std::string_view args, bool binary)
{
    // The first colon ends the header, which holds only hex digits and a comma; later colons
    // belong to the data, where binary bytes may well contain them.
    size_t colon = args.find(':');
    if (colon == std::string_view::npos)
        return ERROR_ARGS;
    auto al = address_length(args.substr(0, colon));
    if (!al)
        return ERROR_ARGS;
    std::string_view data = args.substr(colon + 1);
    std::optional<std::string> bytes = binary ? std::optional(std::string(data)) : from_hex(data);
    // The data must be as long as the header says, or the target would read past the end of the
    // buffer.
    if (!bytes || bytes->size() != al->second)
        return ERROR_ARGS;
    return target_.write_memory(al->first, reinterpret_cast<const uint8_t *>(bytes->data()), al->second)
               ? "OK"
               : ERROR_MEMORY;
}

// Z/z type,address,kind.
std::string Stub::point(std::string_view args, bool insert)
{
    // The size is tested first, so that args[0] and args[1] exist. "0,80001000,4" is type 0 at
    // 0x80001000 with kind 4, which is passed on as the length.
    if (args.size() < 2 || args[0] < '0' || args[0] > '4' || args[1] != ',')
        return ERROR_ARGS;
    std::string_view rest = args.substr(2);
    // Conditions and commands after a ';' are the client's to evaluate.
    rest = rest.substr(0, rest.find(';'));
    auto al = address_length(rest);
    if (!al)
        return ERROR_ARGS;
    int type = args[0] - '0';
    bool ok = insert ? target_.insert_point(type, al->first, al->second)
                     : target_.remove_point(type, al->first, al->second);
    return ok ? "OK" : ERROR_REFUSED;
}

std::string Stub::query(const std::string &packet)
{
    std::string_view p = packet;
    if (starts(p, "qSupported"))
        return "PacketSize=" + std::to_string(MAX_PACKET) +
               ";qXfer:features:read+;qXfer:libraries:read+;vContSupported+";
    if (p == "qAttached")
        return "1";  // the board runs on when the client leaves
    // The thread answers here must name the same thread 1 as stop_reply(): "m1" lists it and "l"
    // ends the list.
    if (p == "qC")
        return "QC1";
    if (p == "qfThreadInfo")
        return "m1";
    if (p == "qsThreadInfo")
        return "l";
    // Both "qXfer:" and "qRcmd," are six characters long, which is what substr(6) cuts off.
    if (starts(p, "qXfer:"))
        return xfer(p.substr(6));
    if (starts(p, "qRcmd,"))
        return monitor(p.substr(6));
    if (starts(p, "qSymbol"))
        return "OK";
    return {};
}

// features:read:target.xml:offset,length or libraries:read::offset,length.
std::string Stub::xfer(std::string_view args)
{
    // Picks the document and leaves "offset,length" in range. The numbers 14 and 16 are the
    // lengths of the two prefixes and must change with them.
    std::string document;
    std::string_view range;
    if (starts(args, "features:read:")) {
        std::string_view rest = args.substr(14);
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos)
            return ERROR_ARGS;
        if (rest.substr(0, colon) != "target.xml")
            return "E00";  // no such annex
        document = target_xml();
        range = rest.substr(colon + 1);
    } else if (starts(args, "libraries:read::")) {
        // Fetched anew for each piece, so the list has to stay the same until the client has read
        // its last piece.
        document = target_.libraries();
        range = args.substr(16);
    } else {
        return {};
    }
    auto al = address_length(range);
    if (!al)
        return ERROR_ARGS;
    // The client may ask for more than fits; the cut leaves room for the leading "m" or "l", and
    // the client asks on from where the piece ended.
    return xfer_chunk(document, al->first, std::min<size_t>(al->second, MAX_PACKET - 8));
}

std::string Stub::monitor(std::string_view hex)
{
    std::optional<std::string> command = from_hex(hex);
    if (!command)
        return ERROR_ARGS;
    std::string output;
    // The command runs to its end before any of its output is sent.
    bool ok = target_.monitor(*command, output);
    // The output as console lines, in pieces a packet holds.
    for (size_t at = 0; at < output.size(); at += MAX_PACKET / 4) {
        // A quarter of a packet in bytes becomes half a packet in hex, so the "O" fits too.
        send("O" + to_hex(output.substr(at, MAX_PACKET / 4)));
        // Each waits for its acknowledgement; the client then waits for more.
        while (true) {
            std::optional<std::string> bytes = channel_.read(1000);
            // The wait ends with a "+", after a second of silence, or when the client is gone. A
            // "-" has the piece sent again, and other bytes keep the loop waiting.
            if (!bytes || bytes->empty() || bytes->find('+') != std::string::npos)
                break;
            if (bytes->find('-') != std::string::npos)
                channel_.write(last_sent_);
        }
    }
    // A command the board refused says so in its output: an error reply
    // would show the client's own words for it instead.
    (void)ok;
    return "OK";
}

std::string Stub::resume(std::string_view action)
{
    // Only notes the choice: the target moves once serve() has returned it to the caller.
    resume_ = action[0] == 's' ? Resume::Step : Resume::Continue;
    return {};
}

std::string Stub::v_packet(const std::string &packet)
{
    std::string_view p = packet;
    if (p == "vCont?")
        return "vCont;c;C;s;S";
    if (starts(p, "vCont;")) {
        // The first action is the CPU's: its only thread.
        char a = p.size() > 6 ? p[6] : 0;
        if (a == 'c' || a == 'C')
            return resume("c");
        if (a == 's' || a == 'S')
            return resume("s");
        if (a == 't')
            return "OK";  // it already stands
        return ERROR_ARGS;
    }
    if (starts(p, "vKill")) {
        // Unlike "k", this packet is owed an answer, and take() sends the OK before the session
        // ends.
        resume_ = Resume::Kill;
        return "OK";
    }
    return {};  // vMustReplyEmpty and the rest
}

}  // namespace gdb
