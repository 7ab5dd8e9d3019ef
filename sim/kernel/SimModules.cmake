# The simulated kernel's own modules, each written once for both flavours of
# module objects: this machine's, made by the host build with
# sim_kernel_module (KernelModule.cmake), and the board's MIPS objects, made
# by the MIPS objects' build with board_module (MipsModules.cmake). A build
# makes them in its own flavour, with the same names, sources and settings.
set(SIM_KERNEL_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
# Where the modules built only for tests go.
set(SIM_TEST_MODULE_DIR ${CMAKE_BINARY_DIR}/sim-test-modules)

# The wireless driver stand-in, an outside party of the board.
set(wlandrv_SOURCES ${SIM_KERNEL_SOURCE_DIR}/wlandrv.cpp)

# The modules of the kernel's own tests (tests/modules/): most break its rules
# on purpose, for the self-checks. On both flavours:
set(SIM_TEST_MODULES timers needsym badtimer leaktimer failleak rawzone keeps record formats kcalls misdeeds limits)
# On the board's objects alone: what only the emulated CPU, the MIPS loader or
# a debugger of the emulated CPU has (instruction budgets, address halves,
# exception tables, page placement, coverage counts, 26-bit calls, the task
# record's layout).
set(SIM_MIPS_TEST_MODULES runaway hilo peek where hog callspin gdbfault loops shortcall brdio_offset)

# sim_module(<name> SOURCES ... [OUTPUT_NAME name] [OUTPUT_DIRECTORY dir]):
# a module in this build's flavour.
function(sim_module name)
  if(CMAKE_CROSSCOMPILING)
    board_module(${name} ${ARGN})
  else()
    sim_kernel_module(${name} ${ARGN})
  endif()
endfunction()

# The wireless driver stand-in, in this build's flavour.
function(sim_wlandrv_module)
  sim_module(wlandrv SOURCES ${wlandrv_SOURCES})
endfunction()

# The test modules of this build's flavour (simtest_<name>, the object named
# <name>), and a target <target> that builds them all.
function(sim_test_modules target)
  set(names ${SIM_TEST_MODULES})
  if(CMAKE_CROSSCOMPILING)
    list(APPEND names ${SIM_MIPS_TEST_MODULES})
  endif()
  set(targets)
  foreach(m ${names})
    sim_module(simtest_${m} SOURCES ${SIM_KERNEL_SOURCE_DIR}/tests/modules/${m}.cpp OUTPUT_NAME ${m}
      OUTPUT_DIRECTORY ${SIM_TEST_MODULE_DIR})
    list(APPEND targets simtest_${m})
  endforeach()
  # record, with an init that fails.
  sim_module(simtest_record_busy SOURCES ${SIM_KERNEL_SOURCE_DIR}/tests/modules/record.cpp OUTPUT_NAME busy
    OUTPUT_DIRECTORY ${SIM_TEST_MODULE_DIR})
  target_compile_definitions(simtest_record_busy PRIVATE RECORD_INIT_RESULT=1)
  list(APPEND targets simtest_record_busy)
  if(CMAKE_CROSSCOMPILING)
    # A call into the kernel as a 26-bit jump.
    target_compile_options(simtest_shortcall PRIVATE -mno-long-calls)
    # brdio with the address limit looked for elsewhere in the task record.
    target_include_directories(simtest_brdio_offset PRIVATE ${PROJECT_SOURCE_DIR}/modules)
  endif()
  add_custom_target(${target} DEPENDS ${targets})
endfunction()
