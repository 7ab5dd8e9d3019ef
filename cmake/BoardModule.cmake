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
# Debug information for the debugger and the bench's line coverage: line
# tables, types and call-frame information, in DWARF 4, whose line tables name
# their files in place. The assembler is kept from taking -g itself, since with
# it it stops filling branch delay slots; the labels that end the code of a
# lexical block still keep it from moving an instruction across them, so
# code built with -g is what ships (stripped of the debug sections), and what
# the debugger is shown is exactly what runs.
set(TARGET_MODULE_DEBUG_FLAGS -gdwarf-4 -Wa,-g0)

# board_module(<name> SOURCES ... [OUTPUT_NAME name] [OUTPUT_DIRECTORY dir])
# makes <dir>/<name>.o, the object as it ships, and <dir>/debug/<name>.o, the
# same object with its debug sections, for the debugger and coverage.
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
  target_compile_options(${name} PRIVATE ${TARGET_MODULE_FLAGS} ${TARGET_MODULE_DEBUG_FLAGS})
  target_link_options(${name} PRIVATE -r -nostdlib -G 0)
  # The ABI-flags and attribute sections are of types the 2.4 module loader
  # does not know, and it refuses objects that carry them.
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --remove-section=.MIPS.abiflags --remove-section=.gnu.attributes
            $<TARGET_FILE:${name}>
    COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${name}>/debug
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/debug/$<TARGET_FILE_NAME:${name}>
    COMMAND ${CMAKE_OBJCOPY} --strip-debug $<TARGET_FILE:${name}>
    VERBATIM)
endfunction()
