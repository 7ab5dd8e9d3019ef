// The board's debugger server: the remote protocol's stub (stub.hpp) on the
// board's emulated CPU, with the board's modules as the client's libraries
// and its console commands as monitor commands.
//
// The CPU stands inside a hook of its own while the client looks at it
// (a breakpoint, a step, a watchpoint, a fault no fix-up catches, the boot's
// first instruction with --gdb-wait); between module calls the board's loop
// calls poll(), which takes a client that connects and a Ctrl-C. Either way
// the board's loop is held, so its clock stands while the CPU does.
#pragma once

#include "connection.hpp"
#include "kernel/mips_cpu.hpp"
#include "stub.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace board {

class Board;
class KernelConsole;

struct DebuggerOptions {
    std::string where;  // [HOST:]PORT; port 0 takes a free one
    bool wait = false;  // hold the boot's first module instruction for a client
    // One line for the user (no newline).
    std::function<void(const std::string &)> say;
    // The CPU stands (true) and goes on (false): the board's clock stands with it.
    std::function<void(bool)> on_stop;
    // The client killed the board: the session ends.
    std::function<void()> on_kill;
};

class Debugger : sim::MipsCpu::Debugger, gdb::Target {
public:
    // Listens; null, with the reason, when it cannot.
    static std::unique_ptr<Debugger> listen(DebuggerOptions options, std::string *why);
    ~Debugger() override;

    // The board is powered (Options::on_power_on): from its first boot on.
    void attach(Board &board);
    // Between module calls: a client connecting, a Ctrl-C, modules loaded or
    // dropped since the last stop.
    void poll();
    // What the board's loop waits on besides its own.
    std::vector<int> fds() const;
    // The board ended with `status`: the client is told so.
    void ended(int status);

private:
    explicit Debugger(DebuggerOptions options);

    // sim::MipsCpu::Debugger
    bool stopped(Stop why, uint32_t address) override;
    void images_changed() override { libraries_changed_ = true; }
    bool holds_entry() override;

    // gdb::Target
    std::optional<uint32_t> read_register(unsigned r) override;
    bool write_register(unsigned r, uint32_t value) override;
    bool read_memory(uint32_t address, uint8_t *out, uint32_t length) override;
    bool write_memory(uint32_t address, const uint8_t *in, uint32_t length) override;
    bool insert_point(int type, uint32_t address, uint32_t length) override;
    bool remove_point(int type, uint32_t address, uint32_t length) override;
    std::string libraries() override;
    bool monitor(const std::string &command, std::string &output) override;

    // Holds the CPU for the client; any change of the modules is told first.
    void attach_stop();
    void hold(const gdb::Stop &stop);
    void serve(const gdb::Stop &stop);
    void take_client(std::unique_ptr<gdb::Client> client);
    void drop_client();

    DebuggerOptions options_;
    gdb::Listener listener_;
    std::unique_ptr<gdb::Client> client_;
    std::unique_ptr<gdb::Stub> stub_;
    Board *board_ = nullptr;
    sim::MipsCpu *cpu_ = nullptr;
    std::unique_ptr<KernelConsole> console_;
    bool waited_ = false;
    unsigned boots_ = 0;  // the boot the client was last told of
    bool libraries_changed_ = false;
    bool in_monitor_ = false;
    std::vector<uint32_t> passed_;  // breakpoints a monitor command ran through
    struct Watch {
        int type;
        uint32_t address, length;
    };
    std::vector<Watch> watches_;
};

}  // namespace board
