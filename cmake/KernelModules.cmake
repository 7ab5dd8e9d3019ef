# The board's kernel modules, each written once: its sources (under
# modules/), the global symbols its object defines (what the module loader
# sees of it), and whether it carries the kernel's version tag. The builds,
# the simulated board, the benchmark, the fuzzers and the checks of the
# board's objects all take them from here.
set(KERNEL_MODULES brdio tickguard zonedark zonelit)

set(brdio_SOURCES brdio/brdio.cpp)
set(brdio_GLOBALS init_module cleanup_module brdio_wlan_ready brdio_wlan_flash)
set(brdio_VERSION_TAG ON)

set(tickguard_SOURCES tickguard/tickguard.cpp)
set(tickguard_GLOBALS init_module cleanup_module WatchDogCount WatchDogTimer WatchDogCheck)
set(tickguard_VERSION_TAG OFF)

set(zonedark_SOURCES zoneled/zonedark.cpp)
set(zonedark_GLOBALS init_module cleanup_module)
set(zonedark_VERSION_TAG ON)

set(zonelit_SOURCES zoneled/zonelit.cpp)
set(zonelit_GLOBALS init_module cleanup_module)
set(zonelit_VERSION_TAG ON)

# What the modules may take from the kernel, from the one list of it
# (modules/common/kernel_services.h): every service and data word by name.
set(kernel_services_header ${CMAKE_CURRENT_LIST_DIR}/../modules/common/kernel_services.h)
file(READ ${kernel_services_header} kernel_services_text)
string(REGEX MATCHALL "\n *(SERVICE|VARIADIC|LIBRARY|DATA)\\([^,\n]*, *[A-Za-z_][A-Za-z_0-9]*"
  kernel_symbol_entries "${kernel_services_text}")
set(KERNEL_SYMBOLS)
foreach(entry ${kernel_symbol_entries})
  string(REGEX REPLACE ".*, *" "" name "${entry}")
  list(APPEND KERNEL_SYMBOLS ${name})
endforeach()
list(LENGTH KERNEL_SYMBOLS kernel_symbol_count)
if(kernel_symbol_count LESS 2)
  message(FATAL_ERROR "kernel_services.h: no services found")
endif()

# The version tag, as the modules carry it (modules/common/board_interface.h).
foreach(part RELEASE VERSION_KEY)
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../modules/common/board_interface.h line
    REGEX "^#define BOARD_KERNEL_${part} \"")
  if(NOT line MATCHES "\"([^\"]+)\"")
    message(FATAL_ERROR "board_interface.h: no BOARD_KERNEL_${part}")
  endif()
  set(kernel_${part} ${CMAKE_MATCH_1})
endforeach()
set(KERNEL_VERSION_TAG "${kernel_VERSION_KEY}${kernel_RELEASE}")
