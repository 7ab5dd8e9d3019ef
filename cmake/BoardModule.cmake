# Builds a kernel module for the board: a MIPS-I relocatable object, as the
# 2.4 module loader takes it. Used by the board's build for the modules that
# ship, and (with the same flags) for the objects the simulated kernel runs on
# its emulated MIPS CPU.
#
# Kernel code: no position-independent code or calls through the GOT, no
# small-data section, calls that reach anywhere in the kernel's address space,
# and nothing from the C or C++ runtime.
set(TARGET_MODULE_FLAGS
  -mno-abicalls -fno-pic -G 0 -mlong-calls -ffreestanding -nostdinc++
  -fno-common -fno-builtin -Os)

# board_module(<name> SOURCES ... [OUTPUT_NAME name] [OUTPUT_DIRECTORY dir])
function(board_module name)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;OUTPUT_DIRECTORY" "SOURCES" ${ARGN})
  if(NOT ARG_OUTPUT_NAME)
    set(ARG_OUTPUT_NAME ${name})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME}.o SUFFIX "")
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/modules/common)
  deliverable_options(${name})
  target_compile_options(${name} PRIVATE ${TARGET_MODULE_FLAGS})
  target_link_options(${name} PRIVATE -r -nostdlib -G 0)
  # The ABI-flags and attribute sections are of types the 2.4 module loader
  # does not know, and it refuses objects that carry them.
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --remove-section=.MIPS.abiflags --remove-section=.gnu.attributes
            $<TARGET_FILE:${name}>
    VERBATIM)
endfunction()
