// The remote protocol's framing: packets ($data#checksum), the client's
// acknowledgements (+ and -), the interrupt byte (Ctrl-C, 0x03), and the
// hex and binary encodings packets carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gdb {

// The largest packet the server takes (offered as PacketSize): a longer one
// is read to its end and answered with an error.
constexpr size_t MAX_PACKET = 16384;

// Reads the client's byte stream, however it is split, into what it says.
class PacketReader {
public:
    struct Event {
        enum class Kind {
            Packet,       // a whole packet with a good checksum: data, escapes undone
            Interrupt,    // 0x03 outside a packet
            Ack,          // +
            Nak,          // -: the last packet sent is to be sent again
            BadChecksum,  // a packet to be asked for again (-)
            Truncated,    // a packet cut short by the start of the next one
            Overlong,     // a packet longer than MAX_PACKET, read to its end
        };
        Kind kind;
        std::string data;
        bool operator==(const Event &) const = default;
    };

    void feed(std::string_view bytes, std::vector<Event> &out);

private:
    enum class State { Idle, Data, Escape, Sum1, Sum2 };
    State state_ = State::Idle;
    std::string data_;
    bool overlong_ = false;
    uint8_t sum_ = 0;    // of the bytes between $ and #, as sent
    uint8_t given_ = 0;  // the two hex digits after #
};

// A packet as sent: $, the payload with $ # } * escaped, #, the checksum.
std::string frame(std::string_view payload);

std::string to_hex(std::string_view bytes);
std::string to_hex(const uint8_t *bytes, size_t length);
// Hex digits to bytes; nothing for an odd count or a byte that is no digit.
std::optional<std::string> from_hex(std::string_view hex);
// A number in hex, the whole of `text`: 32 bits, or 64 bits that widen a
// 32-bit one's sign (as the client gives the kernel's addresses).
std::optional<uint32_t> parse_hex(std::string_view text);
// A 32-bit word as the board's byte order has it in a register packet.
std::string word_hex(uint32_t value);

}  // namespace gdb
