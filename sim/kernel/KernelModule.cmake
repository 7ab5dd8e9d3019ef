# Builds a kernel module as a loadable object for the simulated kernel host.
# Its kernel services stay undefined, to be resolved against the host (and the
# modules loaded before it) when the simulated insmod opens it.
#
# sim_kernel_module(<name> SOURCES ... [OUTPUT_NAME name] [OUTPUT_DIRECTORY dir])
# makes <dir>/<name>.so (by default in SIM_MODULE_DIR).
set(SIM_MODULE_DIR ${CMAKE_BINARY_DIR}/sim-modules)
# The kernel's own modules, and where its test modules go.
include(${CMAKE_CURRENT_LIST_DIR}/SimModules.cmake)

function(sim_kernel_module name)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;OUTPUT_DIRECTORY" "SOURCES" ${ARGN})
  if(NOT ARG_OUTPUT_NAME)
    set(ARG_OUTPUT_NAME ${name})
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${SIM_MODULE_DIR})
  endif()
  add_library(${name} MODULE ${ARG_SOURCES} ${SIM_KERNEL_SOURCE_DIR}/module_record.cpp)
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${ARG_OUTPUT_NAME} SUFFIX ".so" LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/modules/common)
  target_compile_definitions(${name} PRIVATE BOARD_SIM=1)
  deliverable_options(${name})
  target_compile_options(${name} PRIVATE -ffreestanding)
  # References inside a module bind to the module itself, as on the board.
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
  if(BOARD_SANITIZE)
    target_compile_options(${name} PRIVATE ${SANITIZE_FLAGS})
    target_link_options(${name} PRIVATE ${SANITIZE_FLAGS})
    # Clang's function-type check makes every object refer to the C++
    # runtime's type information, which a kernel module cannot link against.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      target_compile_options(${name} PRIVATE -fno-sanitize=function)
    endif()
  endif()
endfunction()

# The board's MIPS module objects for the simulated kernel's MIPS flavour:
# built from the same sources, with the board's toolchain file and build type,
# by a board build of its own inside this build tree, so that what the tests
# run is what ships.
set(SIM_MIPS_BUILD_DIR ${CMAKE_BINARY_DIR}/mips-modules)
set(SIM_MIPS_MODULE_DIR ${SIM_MIPS_BUILD_DIR}/modules)
# Its test modules go where this build puts its own.
file(RELATIVE_PATH test_module_subdir ${CMAKE_BINARY_DIR} ${SIM_TEST_MODULE_DIR})
set(SIM_MIPS_TEST_MODULE_DIR ${SIM_MIPS_BUILD_DIR}/${test_module_subdir})
find_program(SIM_MIPS_CXX mips-linux-gnu-g++)
if(SIM_MIPS_CXX AND NOT TARGET mips_module_objects)
  include(ExternalProject)
  ExternalProject_Add(mips_module_objects
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${SIM_MIPS_BUILD_DIR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mips-linux-gnu.cmake
      -DCMAKE_BUILD_TYPE=MinSizeRel
      -DBOARD_TESTS=OFF
      -DSIM_MIPS_MODULES=ON
      -DTASK_ADDR_LIMIT_OFFSET=${TASK_ADDR_LIMIT_OFFSET}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${SIM_MIPS_BUILD_DIR} --target sim_mips_modules
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
elseif(NOT SIM_MIPS_CXX)
  message(STATUS "mips-linux-gnu-g++ not found: the simulated kernel's MIPS flavour has no modules")
endif()
