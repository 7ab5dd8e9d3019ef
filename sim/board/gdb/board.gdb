# What gdb-multiarch needs to know of the board before it connects: the
# board's CPU is big-endian, its modules come as relocatable objects with no
# operating system of their own, and the kernel code a module call returns
# to is no module's.
set endian big
set osabi none
set breakpoint pending on
