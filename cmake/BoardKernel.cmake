# The place of the task's address limit in the task record of the board's
# kernel, which the modules' range check reads and the simulated kernel's
# MIPS flavour writes. It is the offset of the task's thread.current_ds: a
# 2.4 MIPS kernel tree lists it as THREAD_CURDS in include/asm-mips/offset.h
# (generated when that kernel is built). With BOARD_KERNEL_DIR naming such a
# tree the value is read from there; otherwise TASK_ADDR_LIMIT_OFFSET holds.
#
# The default, 0x3b4 (948), is that of an unmodified 2.4.26 kernel built for a
# single processor with gcc 2.96 or later: the thread part of the task record
# starts at 616, and current_ds lies 332 bytes into it, behind the
# floating-point registers. gcc 2.95 makes it 0x3bc; an SMP build or a patched
# tree that adds fields before the thread part moves it again. brdio checks
# at load that it finds a user limit there (either form 2.4 MIPS kernels
# have had), and refuses to load otherwise.
set(unmodified_offset 0x3b4)
set(TASK_ADDR_LIMIT_OFFSET ${unmodified_offset} CACHE STRING
  "Offset of the address limit in the board kernel's task record (THREAD_CURDS)")
set(BOARD_KERNEL_DIR "" CACHE PATH
  "A built 2.4 kernel tree of the board, to read TASK_ADDR_LIMIT_OFFSET from")

if(BOARD_KERNEL_DIR)
  set(offset_header ${BOARD_KERNEL_DIR}/include/asm-mips/offset.h)
  if(NOT EXISTS ${offset_header})
    message(FATAL_ERROR "BOARD_KERNEL_DIR: ${offset_header} does not exist (is the kernel tree built?)")
  endif()
  file(STRINGS ${offset_header} curds REGEX "^#[ \t]*define[ \t]+THREAD_CURDS[ \t]")
  if(NOT curds MATCHES "THREAD_CURDS[ \t]+(0[xX][0-9a-fA-F]+|[0-9]+)")
    message(FATAL_ERROR "BOARD_KERNEL_DIR: no THREAD_CURDS number in ${offset_header}")
  endif()
  math(EXPR TASK_ADDR_LIMIT_OFFSET "${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
  message(STATUS "Task address limit at ${TASK_ADDR_LIMIT_OFFSET} (THREAD_CURDS of ${BOARD_KERNEL_DIR})")
elseif(CMAKE_CROSSCOMPILING AND NOT SIM_MIPS_MODULES)
  # The board's build (not the simulator's own build of the MIPS objects).
  message(NOTICE "warning: TASK_ADDR_LIMIT_OFFSET=${TASK_ADDR_LIMIT_OFFSET} is not read from the board's "
    "kernel tree (${unmodified_offset} is an unmodified 2.4.26 uniprocessor kernel's, gcc 2.96 or later): "
    "give the built tree with -DBOARD_KERNEL_DIR=<dir>")
endif()
if(NOT TASK_ADDR_LIMIT_OFFSET MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
  message(FATAL_ERROR "TASK_ADDR_LIMIT_OFFSET=${TASK_ADDR_LIMIT_OFFSET} is not a number")
endif()
add_compile_definitions(TASK_ADDR_LIMIT_OFFSET=${TASK_ADDR_LIMIT_OFFSET})
