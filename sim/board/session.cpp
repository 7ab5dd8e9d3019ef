#include "session.hpp"

namespace board {

Session::Session(SessionOptions options)
{
    Options o;
    o.flavour = options.flavour;
    o.module_dir = std::move(options.module_dir);
    o.real_ticks = options.real_ticks ? std::move(options.real_ticks) : [] { return uint64_t(0); };
    o.console = std::move(options.serial);
    o.crlf = options.crlf;
    o.on_message = std::move(options.on_message);
    o.on_panic = std::move(options.on_panic);
    // The operator's stop reaches module code that does not return, too.
    o.interrupted = options.hooks.interrupted;
    board_ = std::make_unique<Board>(std::move(o));
    console_ = std::make_unique<KernelConsole>(*board_, std::move(options.hooks));
}

}  // namespace board
