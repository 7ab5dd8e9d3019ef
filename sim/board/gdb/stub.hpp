// The remote protocol's server side for one client: the packets it answers
// (a table of them, each with its handler), the stop replies it sends, and
// when it hands the CPU back.
//
// The stub owns no CPU: a Target reads and writes registers and memory,
// sets breakpoints and runs monitor commands, and the caller decides what
// stopping and going on mean. serve() answers the client while the target
// stands and returns how it is to go on.
#pragma once

#include "packet.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gdb {

// Signals as the protocol numbers them.
constexpr int SIGNAL_INT = 2;
constexpr int SIGNAL_TRAP = 5;
constexpr int SIGNAL_SEGV = 11;

struct Stop {
    int signal = SIGNAL_TRAP;
    enum class Watch { None, Write, Read, Access } watch = Watch::None;
    uint32_t watch_address = 0;
    bool library = false;  // the modules changed
};

// The byte stream to and from the client.
class Channel {
public:
    virtual ~Channel() = default;
    // What the client sent: waits for it (at most `timeout_ms`, -1 without
    // limit). Empty when nothing came; nothing once the client is gone.
    virtual std::optional<std::string> read(int timeout_ms) = 0;
    virtual void write(std::string_view bytes) = 0;
};

class Target {
public:
    virtual ~Target() = default;
    // A register in the debugger's numbering (target.hpp); nothing for one it
    // may not be given.
    virtual std::optional<uint32_t> read_register(unsigned r) = 0;
    virtual bool write_register(unsigned r, uint32_t value) = 0;
    virtual bool read_memory(uint32_t address, uint8_t *out, uint32_t length) = 0;
    virtual bool write_memory(uint32_t address, const uint8_t *in, uint32_t length) = 0;
    // type: 0 software breakpoint, 1 hardware, 2 write, 3 read, 4 access watchpoint.
    virtual bool insert_point(int type, uint32_t address, uint32_t length) = 0;
    virtual bool remove_point(int type, uint32_t address, uint32_t length) = 0;
    virtual std::string libraries() = 0;  // the library list document
    // A console command's output; false when it failed or cannot run now.
    virtual bool monitor(const std::string &command, std::string &output) = 0;
};

class Stub {
public:
    Stub(Target &target, Channel &channel) : target_(target), channel_(channel) {}

    enum class Resume { Continue, Step, Detach, Kill, Gone };

    // The target stands: the client is told why when it waits for it, then
    // answered until it lets the target go on, leaves or is gone.
    Resume serve(const Stop &stop);
    // While the target runs: what the client sent, without waiting. True
    // when it asks the target to stop (Ctrl-C); false too once it is gone
    // (gone() then says so).
    bool interrupted();
    bool gone() const { return gone_; }
    // Output while the target runs, shown by the client as it comes.
    void output(const std::string &text);
    // The target ended with `status`: the session is over.
    void exited(int status);

private:
    struct Command;
    static const Command COMMANDS[];

    // Handles one packet; sets resume_ when it lets the target go on.
    std::string handle(const std::string &packet);
    void send(const std::string &payload);
    bool take(std::string_view bytes);  // false once the client is gone
    std::string stop_reply() const;

    std::string read_registers();
    std::string write_registers(std::string_view hex);
    std::string read_register(std::string_view args);
    std::string write_register(std::string_view args);
    std::string read_memory(std::string_view args);
    std::string write_memory(std::string_view args, bool binary);
    std::string point(std::string_view args, bool insert);
    std::string query(const std::string &packet);
    std::string xfer(std::string_view args);
    std::string monitor(std::string_view hex);
    std::string resume(std::string_view action);
    std::string v_packet(const std::string &packet);

    Target &target_;
    Channel &channel_;
    PacketReader reader_;
    std::vector<PacketReader::Event> events_;
    std::string last_sent_;
    Stop stop_;
    bool waiting_ = false;  // the client waits for a stop reply
    bool gone_ = false;
    std::optional<Resume> resume_;
};

}  // namespace gdb
