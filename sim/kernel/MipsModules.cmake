# In the MIPS objects' build (a board build made by the host build): the
# simulated kernel's own modules, built as the board's modules are.
set(SIM_KERNEL_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
board_module(wlandrv SOURCES ${SIM_KERNEL_SOURCE_DIR}/wlandrv.cpp)
set(sim_mips_modules wlandrv)
foreach(m timers needsym badtimer leaktimer failleak rawzone runaway keeps hilo peek where record formats kcalls misdeeds hog callspin limits gdbfault loops
    shortcall)
  board_module(simtest_${m} SOURCES ${SIM_KERNEL_SOURCE_DIR}/tests/modules/${m}.cpp OUTPUT_NAME ${m}
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sim-test-modules)
  list(APPEND sim_mips_modules simtest_${m})
endforeach()
board_module(simtest_record_busy SOURCES ${SIM_KERNEL_SOURCE_DIR}/tests/modules/record.cpp
  OUTPUT_NAME busy OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sim-test-modules)
target_compile_definitions(simtest_record_busy PRIVATE RECORD_INIT_RESULT=1)
list(APPEND sim_mips_modules simtest_record_busy)
# A call into the kernel as a 26-bit jump.
target_compile_options(simtest_shortcall PRIVATE -mno-long-calls)
# brdio with the address limit looked for elsewhere in the task record.
board_module(simtest_brdio_offset SOURCES ${SIM_KERNEL_SOURCE_DIR}/tests/modules/brdio_offset.cpp
  OUTPUT_NAME brdio_offset OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sim-test-modules)
target_include_directories(simtest_brdio_offset PRIVATE ${PROJECT_SOURCE_DIR}/modules)
list(APPEND sim_mips_modules simtest_brdio_offset)
add_custom_target(sim_mips_modules DEPENDS board_modules ${sim_mips_modules})
