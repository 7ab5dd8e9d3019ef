# What gdb-multiarch needs to know of the board before it connects:
# gdb-multiarch -x sim/board/gdb/board.gdb -ex 'target remote 127.0.0.1:PORT'
#
# The board's CPU is big-endian; its modules come as relocatable objects
# with no operating system of their own, written in C++.
set endian big
set osabi none
set language c++
set breakpoint pending on
# The debugger finds a relocatable object's source lines by address only
# once it has read the whole of its debug information: a stop where no
# breakpoint was set (a fault, a Ctrl-C) reads it first. The objects are
# small.
define hook-stop
maint expand-symtabs
end
