// Linked into every module built for the simulated host: the module's own
// record, which the board's loader would otherwise provide. It stays bound
// inside the module so that every loaded module has its own.
#include "kernel.h"

extern "C" {
__attribute__((visibility("protected"))) struct module __this_module;
}
