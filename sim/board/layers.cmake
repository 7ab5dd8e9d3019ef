# The board's layers, bottom first, one a folder: its sources and the layers
# it uses (their own uses come with them). A layer includes and calls only
# what it uses, so each can be read, and tested, with only what lies below.
#
#   board     the board and the parties that act on it, its serial console
#   trace     the lines' and restarts' record over board time
#   console   the kernel console: its command table, commands and sessions
#   gdb       the debugger server on the emulated CPU (monitor: the console)
#   script    one scripted run on a session
#   launcher  the program: its command line, the terminal, the console file's
#             server, and suites (the program once more for each script)
set(BOARD_LAYERS board trace console gdb script launcher)

set(BOARD_LAYER_board_USES simkernel)
set(BOARD_LAYER_board_SOURCES board/board.cpp board/brdio_client.cpp board/button.cpp board/keeper.cpp
  board/modules.cpp board/serial_console.cpp board/wlan.cpp)

set(BOARD_LAYER_trace_USES board)
set(BOARD_LAYER_trace_SOURCES trace/svg.cpp trace/trace.cpp)

set(BOARD_LAYER_console_USES board trace)
set(BOARD_LAYER_console_SOURCES console/command_table.cpp console/commands.cpp console/console.cpp
  console/device_commands.cpp console/line_commands.cpp console/module_commands.cpp console/params.cpp
  console/script_commands.cpp console/session.cpp console/time.cpp console/transcript.cpp console/words.cpp)

set(BOARD_LAYER_gdb_USES console)
set(BOARD_LAYER_gdb_SOURCES gdb/connection.cpp gdb/debugger.cpp gdb/packet.cpp gdb/stub.cpp gdb/target.cpp)

set(BOARD_LAYER_script_USES console)
set(BOARD_LAYER_script_SOURCES script/script.cpp)

# The program's own two sources (its main, and the console program it runs,
# which names the build's paths) are not in the layer: see CMakeLists.txt.
set(BOARD_LAYER_launcher_USES script gdb procfile)
set(BOARD_LAYER_launcher_SOURCES launcher/junit.cpp launcher/launcher_coverage.cpp launcher/launcher_options.cpp
  launcher/launcher_script.cpp launcher/run_dir.cpp launcher/server.cpp launcher/suite.cpp)

foreach(layer ${BOARD_LAYERS})
  list(TRANSFORM BOARD_LAYER_${layer}_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
endforeach()

# board_layer_sources(<var> <layer>): the sources of <layer> and of every
# layer below it that it uses, for a build that compiles them in itself (the
# fuzzers, whose coverage must reach into them).
function(board_layer_sources var layer)
  set(sources ${BOARD_LAYER_${layer}_SOURCES})
  foreach(used ${BOARD_LAYER_${layer}_USES})
    if(used IN_LIST BOARD_LAYERS)
      board_layer_sources(below ${used})
      list(APPEND sources ${below})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES sources)
  set(${var} ${sources} PARENT_SCOPE)
endfunction()
