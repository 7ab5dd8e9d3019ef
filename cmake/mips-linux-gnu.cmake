# Cross build for the board: MIPS-I, big-endian, 32-bit, Linux.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(cross mips-linux-gnu-)
set(CMAKE_C_COMPILER ${cross}gcc)
set(CMAKE_CXX_COMPILER ${cross}g++)
set(CMAKE_AR ${cross}ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${cross}ranlib CACHE FILEPATH "")

# The board's processor: MIPS-I, big-endian, no floating-point unit in use.
set(cpu_flags "-march=mips1 -mfp32 -EB")
set(CMAKE_C_FLAGS_INIT ${cpu_flags})
set(CMAKE_CXX_FLAGS_INIT ${cpu_flags})

# qemu user-mode runs target programs on this machine.
find_program(QEMU_MIPS qemu-mips-static)
if(QEMU_MIPS)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_MIPS})
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Programs are static. The board's programs link against the board's C library
# (cmake/BoardLibc.cmake), not Debian's MIPS one, which serves only the
# compiler checks of the configuration.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
