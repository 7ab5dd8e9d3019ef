# The board's sources that need no FUSE: the board, its kernel console and
# its scripted runs. The board's library and the fuzzers build from this list.
set(BOARD_SOURCES
  board/board.cpp board/brdio_client.cpp board/button.cpp board/keeper.cpp board/modules.cpp
  board/serial_console.cpp board/wlan.cpp
  console/command_table.cpp console/commands.cpp console/console.cpp console/device_commands.cpp
  console/line_commands.cpp console/module_commands.cpp console/params.cpp console/time.cpp console/words.cpp
  script/script.cpp script/script_lines.cpp
  launcher/session.cpp
  gdb/connection.cpp gdb/debugger.cpp gdb/packet.cpp gdb/stub.cpp gdb/target.cpp
  trace/svg.cpp trace/trace.cpp)
list(TRANSFORM BOARD_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
