#include "session.hpp"

namespace board {

Session::Session(SessionOptions options)
{
    Options &o = options.board;
    if (!o.real_ticks)
        o.real_ticks = [] { return RealTime(); };
    // The operator's stop reaches module code that does not return, too.
    if (!o.interrupted)
        o.interrupted = options.hooks.interrupted;
    board_ = std::make_unique<Board>(std::move(o));
    console_ = std::make_unique<KernelConsole>(*board_, std::move(options.hooks));
}

}  // namespace board
