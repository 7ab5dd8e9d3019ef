# The board's C library, for the programs that run on the board (tarvex): the
# board's own when BOARD_SYSROOT names it, otherwise one this build makes from
# the uClibc-ng source (Debian's uclibc-source) for the board's processor.
# Those programs are compiled against its headers alone (-nostdinc: Debian's
# MIPS C library is MIPS32r2 code and calls system calls Linux 2.4 lacks) and
# linked statically, not position-independent, against its start files and
# libc.a alone, with the compiler's libgcc.
#
# Layout of the library, as its installation lays it out:
#   <sysroot>/usr/include                 its headers, with the Linux API headers
#   <sysroot>/usr/lib/{crt1,crti,crtn}.o  start files
#   <sysroot>/usr/lib/libc.a
set(BOARD_SYSROOT "" CACHE PATH
  "The board's C library (usr/include, usr/lib/crt1.o, crti.o, crtn.o, libc.a); empty: made from uClibc-ng")

# The board's C library headers for a target's sources (the board's build only).
function(board_libc_compile target)
  if(CMAKE_CROSSCOMPILING)
    add_dependencies(${target} board_libc)
    target_compile_options(${target} PRIVATE ${BOARD_LIBC_CFLAGS})
  endif()
endfunction()

# Links a board program against the board's C library alone (the board's build
# only); the link map goes beside the program (<program>.map), for the checks
# of what it holds.
function(board_libc_link target)
  if(CMAKE_CROSSCOMPILING)
    set(lib ${BOARD_LIBC_SYSROOT}/usr/lib)
    add_dependencies(${target} board_libc)
    target_link_options(${target} PRIVATE -static -no-pie -nostdlib -msoft-float
      "LINKER:-Map=$<TARGET_FILE:${target}>.map" ${lib}/crt1.o ${lib}/crti.o)
    target_link_libraries(${target} PRIVATE
      -Wl,--start-group ${lib}/libc.a ${BOARD_LIBGCC} -Wl,--end-group ${lib}/crtn.o)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${lib}/libc.a)
  endif()
endfunction()

if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

set(board_libc_files usr/include/stdio.h usr/lib/crt1.o usr/lib/crti.o usr/lib/crtn.o usr/lib/libc.a)

if(BOARD_SYSROOT)
  foreach(f ${board_libc_files})
    if(NOT EXISTS ${BOARD_SYSROOT}/${f})
      message(FATAL_ERROR "BOARD_SYSROOT=${BOARD_SYSROOT} has no ${f}: not the board's C library")
    endif()
  endforeach()
  set(BOARD_LIBC_SYSROOT ${BOARD_SYSROOT})
  add_custom_target(board_libc)
else()
  file(GLOB uclibc_tarballs /usr/src/uClibc-ng-*.tar.xz)
  list(LENGTH uclibc_tarballs n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR
      "the board's C library: expected one uClibc-ng source tarball in /usr/src, found ${n} "
      "(scripts/deps installs uclibc-source), or give -DBOARD_SYSROOT=<the board's C library>")
  endif()
  # The Linux user-space API headers of the cross toolchain, which the
  # library's build and its installed headers need.
  find_path(BOARD_UAPI_INCLUDE asm/unistd.h PATHS /usr/mips-linux-gnu/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT BOARD_UAPI_INCLUDE)
    message(FATAL_ERROR "the board's C library: no MIPS Linux API headers in /usr/mips-linux-gnu/include "
      "(scripts/deps installs linux-libc-dev-mips-cross)")
  endif()

  set(libc_dir ${CMAKE_BINARY_DIR}/uclibc)
  set(libc_src ${PROJECT_SOURCE_DIR}/cmake/uclibc)
  set(libc_inputs ${libc_src}/board.config ${libc_src}/dl_pagesize.c ${libc_src}/build.sh
    ${libc_src}/check-config.sh)
  # Made anew when the source version, the configuration, the project's object,
  # the build script or the compiler changes; reused otherwise.
  file(SHA256 ${uclibc_tarballs} tarball_sum)
  set(stamp_text "source ${uclibc_tarballs} ${tarball_sum}\ncompiler ${CMAKE_C_COMPILER} ${CMAKE_C_COMPILER_VERSION}\n")
  foreach(f ${libc_inputs})
    file(SHA256 ${f} sum)
    string(APPEND stamp_text "input ${f} ${sum}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/uclibc-inputs.txt CONTENT "${stamp_text}")

  add_custom_command(OUTPUT ${libc_dir}/stamp
    COMMAND ${libc_src}/build.sh ${uclibc_tarballs} ${libc_src}/board.config ${libc_src}/dl_pagesize.c
            ${BOARD_UAPI_INCLUDE} ${libc_dir}
    DEPENDS ${libc_inputs} ${uclibc_tarballs} ${CMAKE_BINARY_DIR}/uclibc-inputs.txt
    COMMENT "The board's C library (uClibc-ng, MIPS-I, static) in ${libc_dir}"
    VERBATIM)
  add_custom_target(board_libc DEPENDS ${libc_dir}/stamp)
  set(BOARD_LIBC_SYSROOT ${libc_dir}/sysroot)
endif()

# A board program's link takes exactly what board_libc_link names: not the C++
# runtime and Debian's libm that CMake adds to a C link of C++ objects.
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")
set(CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "")

execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE compiler_include OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-libgcc-file-name
  OUTPUT_VARIABLE BOARD_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)

# No floating-point unit in use, as the library is built.
set(BOARD_LIBC_CFLAGS -msoft-float -fno-pie -nostdinc
  "SHELL:-isystem ${compiler_include}" "SHELL:-isystem ${BOARD_LIBC_SYSROOT}/usr/include")

