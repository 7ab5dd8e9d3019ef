// A board-layer source that includes the launcher's header: its build must
// fail, the header not being there for it.
#include "board/board.hpp"
#include "launcher/server.hpp"
