#include "packet.hpp"

namespace gdb {

namespace {

int digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr char HEX[] = "0123456789abcdef";

}  // namespace

void PacketReader::feed(std::string_view bytes, std::vector<Event> &out)
{
    using Kind = Event::Kind;
    for (char c : bytes) {
        auto u = uint8_t(c);
        switch (state_) {
        case State::Idle:
            if (c == '$') {
                state_ = State::Data;
                data_.clear();
                overlong_ = false;
                sum_ = 0;
            } else if (c == '+') {
                out.push_back({Kind::Ack, {}});
            } else if (c == '-') {
                out.push_back({Kind::Nak, {}});
            } else if (u == 0x03) {
                out.push_back({Kind::Interrupt, {}});
            }
            // Anything else between packets is noise.
            break;
        case State::Data:
        case State::Escape:
            if (c == '$') {
                // The client gave up on the packet and starts another.
                out.push_back({Kind::Truncated, {}});
                data_.clear();
                overlong_ = false;
                sum_ = 0;
                state_ = State::Data;
                break;
            }
            if (c == '#' && state_ == State::Data) {
                state_ = State::Sum1;
                break;
            }
            sum_ = uint8_t(sum_ + u);
            if (state_ == State::Escape) {
                u ^= 0x20;
                state_ = State::Data;
            } else if (c == '}') {
                state_ = State::Escape;
                break;
            }
            if (data_.size() < MAX_PACKET)
                data_ += char(u);
            else
                overlong_ = true;
            break;
        case State::Sum1:
        case State::Sum2: {
            int d = digit(c);
            if (d < 0) {
                // Not a checksum: the packet cannot be trusted.
                out.push_back({Kind::BadChecksum, {}});
                state_ = c == '$' ? State::Data : State::Idle;
                data_.clear();
                sum_ = 0;
                overlong_ = false;
                break;
            }
            if (state_ == State::Sum1) {
                given_ = uint8_t(d << 4);
                state_ = State::Sum2;
                break;
            }
            given_ = uint8_t(given_ | d);
            state_ = State::Idle;
            if (given_ != sum_)
                out.push_back({Kind::BadChecksum, {}});
            else if (overlong_)
                out.push_back({Kind::Overlong, {}});
            else
                out.push_back({Kind::Packet, std::move(data_)});
            data_.clear();
            break;
        }
        }
    }
}

std::string frame(std::string_view payload)
{
    std::string out = "$";
    uint8_t sum = 0;
    auto put = [&](char c) {
        out += c;
        sum = uint8_t(sum + uint8_t(c));
    };
    for (char c : payload) {
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            put('}');
            put(char(c ^ 0x20));
        } else {
            put(c);
        }
    }
    out += '#';
    out += HEX[sum >> 4];
    out += HEX[sum & 15];
    return out;
}

std::string to_hex(const uint8_t *bytes, size_t length)
{
    std::string out;
    out.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        out += HEX[bytes[i] >> 4];
        out += HEX[bytes[i] & 15];
    }
    return out;
}

std::string to_hex(std::string_view bytes)
{
    return to_hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

std::optional<std::string> from_hex(std::string_view hex)
{
    if (hex.size() % 2)
        return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += char(hi << 4 | lo);
    }
    return out;
}

std::optional<uint32_t> parse_hex(std::string_view text)
{
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        int d = digit(c);
        if (d < 0)
            return std::nullopt;
        v = v << 4 | uint64_t(d);
    }
    // The client widens the kernel's addresses as a 64-bit MIPS would.
    if (v >> 32 != 0 && (v >> 32 != 0xffffffffu || !(v & 0x80000000u)))
        return std::nullopt;
    return uint32_t(v);
}

std::string word_hex(uint32_t value)
{
    uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    return to_hex(b, 4);
}

}  // namespace gdb
