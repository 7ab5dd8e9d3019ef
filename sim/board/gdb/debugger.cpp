#include "debugger.hpp"

#include "board/board.hpp"
#include "console/console.hpp"
#include "console/time.hpp"
#include "kernel/mips_object.hpp"
#include "target.hpp"

#include <sys/stat.h>

namespace board {

using sim::MipsCpu;

std::unique_ptr<Debugger> Debugger::listen(DebuggerOptions options, std::string *why)
{
    std::unique_ptr<Debugger> d(new Debugger(std::move(options)));
    if (!d->listener_.listen(d->options_.where, why))
        return nullptr;
    d->options_.say("GDB server on " + d->listener_.host() + ":" + std::to_string(d->listener_.port()));
    return d;
}

Debugger::Debugger(DebuggerOptions options) : options_(std::move(options)) {}

Debugger::~Debugger() = default;

void Debugger::attach(Board &board)
{
    board_ = &board;
    cpu_ = board.kernel().cpu();
    if (cpu_)
        cpu_->attach(this);
    console_ = std::make_unique<KernelConsole>(board);
}

std::vector<int> Debugger::fds() const
{
    std::vector<int> out{listener_.fd()};
    if (client_)
        out.push_back(client_->fd());
    return out;
}

void Debugger::take_client(std::unique_ptr<gdb::Client> client)
{
    client_ = std::move(client);
    gdb::Target &target = *this;
    stub_ = std::make_unique<gdb::Stub>(target, *client_);
}

void Debugger::drop_client()
{
    if (cpu_)
        cpu_->remove_debug_points();
    watches_.clear();
    stub_.reset();
    client_.reset();
}

void Debugger::poll()
{
    if (!cpu_)
        return;
    // One client at a time: another is refused while one is attached.
    while (auto c = listener_.accept(0)) {
        if (client_)
            continue;
        take_client(std::move(c));
        attach_stop();
    }
    if (!client_)
        return;
    if (stub_->interrupted()) {
        stub_->output("board: stopped between module calls at " + seconds(board_->elapsed().since_start()) +
                      " of board time\n");
        hold({gdb::SIGNAL_INT});
    } else if (stub_->gone()) {
        serve({});
    } else if (libraries_changed_) {
        gdb::Stop change;
        change.library = true;
        hold(change);
    }
}

// The board may be gone already: its CPU is not touched.
void Debugger::ended(int status)
{
    if (stub_)
        stub_->exited(status);
    if (cpu_)
        cpu_->attach(nullptr);
    cpu_ = nullptr;
    stub_.reset();
    client_.reset();
}

bool Debugger::holds_entry()
{
    return !in_monitor_ && ((options_.wait && !waited_) || (client_ && libraries_changed_));
}

bool Debugger::stopped(Stop why, uint32_t address)
{
    if (in_monitor_) {
        if (why == Stop::Breakpoint || why == Stop::Watch)
            passed_.push_back(cpu_->debug_register(MipsCpu::PC));
        return false;
    }
    if (why == Stop::Entry) {
        if (options_.wait && !waited_) {
            waited_ = true;
            options_.say("waiting for the debugger before the boot's first module instruction");
            while (!client_)
                if (auto c = listener_.accept(-1))
                    take_client(std::move(c));
            attach_stop();
            return true;
        }
        if (!client_ || !libraries_changed_)
            return false;
        gdb::Stop change;
        change.library = true;
        hold(change);
        return true;
    }
    if (!client_)
        return false;
    gdb::Stop stop;
    if (why == Stop::Fault)
        stop.signal = gdb::SIGNAL_SEGV;
    if (why == Stop::Watch) {
        stop.watch_address = address;
        stop.watch = gdb::Stop::Watch::Access;
        for (const Watch &w : watches_)
            if (address >= w.address && address - w.address < w.length)
                stop.watch = w.type == 2   ? gdb::Stop::Watch::Write
                             : w.type == 3 ? gdb::Stop::Watch::Read
                                           : gdb::Stop::Watch::Access;
    }
    hold(stop);
    return true;
}

// A client that connects finds the CPU standing. Without a program of its
// own it reads no module's symbols then: the modules are told as a change as
// soon as it lets the CPU go on, before any instruction runs, so that its
// breakpoints in them are set first.
void Debugger::attach_stop()
{
    libraries_changed_ = false;
    hold({});
    if (!client_)
        return;
    gdb::Stop change;
    change.library = true;
    hold(change);
}

void Debugger::hold(const gdb::Stop &stop)
{
    // A stop that would carry the modules' change is told as that change
    // first: the client goes on at once from it, having read the list.
    if (libraries_changed_ && !stop.library) {
        libraries_changed_ = false;
        gdb::Stop change;
        change.library = true;
        serve(change);
        if (!client_)
            return;
    }
    serve(stop);
}

void Debugger::serve(const gdb::Stop &stop)
{
    if (stop.library)
        libraries_changed_ = false;
    // A restart of the board is told as it is seen: the modules it dropped
    // and loaded again are the stop's change.
    if (board_->boots() != boots_) {
        if (boots_ != 0)
            stub_->output("board: the board restarted: boot " + std::to_string(board_->boots()) + " at " +
                          seconds(board_->elapsed().since_start()) + " of board time\n");
        boots_ = board_->boots();
    }
    if (options_.on_stop)
        options_.on_stop(true);
    gdb::Stub::Resume r = stub_->serve(stop);
    switch (r) {
    case gdb::Stub::Resume::Continue:
        cpu_->step(false);
        break;
    case gdb::Stub::Resume::Step:
        cpu_->step(true);
        break;
    case gdb::Stub::Resume::Detach:
        drop_client();
        break;
    case gdb::Stub::Resume::Kill:
        drop_client();
        if (options_.on_kill)
            options_.on_kill();
        break;
    case gdb::Stub::Resume::Gone:
        drop_client();
        options_.say("the debugger went away: the board runs on");
        break;
    }
    if (options_.on_stop)
        options_.on_stop(false);
}

// ---- the target ----

std::optional<uint32_t> Debugger::read_register(unsigned r)
{
    if (std::optional<unsigned> cpu = gdb::cpu_register(r))
        return cpu_->debug_register(*cpu);
    return std::nullopt;
}

bool Debugger::write_register(unsigned r, uint32_t value)
{
    // The floating-point unit the board lacks takes nothing.
    std::optional<unsigned> cpu = gdb::cpu_register(r);
    return cpu && cpu_->set_debug_register(*cpu, value);
}

bool Debugger::read_memory(uint32_t address, uint8_t *out, uint32_t length)
{
    return cpu_->debug_read(address, out, length);
}

bool Debugger::write_memory(uint32_t address, const uint8_t *in, uint32_t length)
{
    return cpu_->debug_write(address, in, length);
}

bool Debugger::insert_point(int type, uint32_t address, uint32_t length)
{
    if (type <= 1)
        return cpu_->add_breakpoint(address);
    // Inserted twice, a watchpoint is one.
    for (const Watch &w : watches_)
        if (w.type == type && w.address == address && w.length == length)
            return true;
    MipsCpu::Watch kind = type == 2   ? MipsCpu::Watch::Write
                          : type == 3 ? MipsCpu::Watch::Read
                                      : MipsCpu::Watch::Access;
    if (!cpu_->add_watchpoint(address, length, kind))
        return false;
    watches_.push_back({type, address, length});
    return true;
}

bool Debugger::remove_point(int type, uint32_t address, uint32_t length)
{
    // The client may insert a point twice and remove it twice: each removal
    // of one that is not there is done already.
    if (type <= 1) {
        cpu_->remove_breakpoint(address);
        return true;
    }
    MipsCpu::Watch kind = type == 2   ? MipsCpu::Watch::Write
                          : type == 3 ? MipsCpu::Watch::Read
                                      : MipsCpu::Watch::Access;
    for (auto w = watches_.begin(); w != watches_.end(); ++w)
        if (w->type == type && w->address == address && w->length == length) {
            watches_.erase(w);
            break;
        }
    cpu_->remove_watchpoint(address, length, kind);
    return true;
}

// Each loaded module as its object with the debug information, placed
// section by section where the kernel's loader put it.
std::string Debugger::libraries()
{
    std::vector<gdb::Library> list;
    sim::Kernel &k = board_->kernel();
    for (const std::string &name : k.modules()) {
        std::string object = k.module_object(name);
        std::string debug = sim::debug_object_path(object);
        struct stat st;
        gdb::Library l{stat(debug.c_str(), &st) == 0 ? debug : object, {}};
        for (const sim::Kernel::PlacedSection &s : k.module_sections(name))
            l.sections.push_back({s.name, s.address});
        list.push_back(std::move(l));
    }
    return gdb::library_list_xml(list);
}

// A console command, as typed at the console. It runs only between module
// calls: a command's own module calls run to their end, through any
// breakpoint, which is named after its output.
bool Debugger::monitor(const std::string &command, std::string &output)
{
    if (cpu_->in_call()) {
        output = "monitor: the CPU stands inside module code; console commands run between module calls "
                 "(continue to the next breakpoint outside one)\n";
        return false;
    }
    in_monitor_ = true;
    passed_.clear();
    board_->serial().copy_to(&output);
    bool ok = console_->command(command);
    board_->serial().copy_to(nullptr);
    in_monitor_ = false;
    for (uint32_t at : passed_) {
        char line[96];
        std::snprintf(line, sizeof line, "monitor: the command ran through the breakpoint at 0x%08x\n", at);
        output += line;
    }
    return ok;
}

}  // namespace board
