# The board's sources that need no FUSE: the board, its kernel console and
# its scripted runs. The board's library and the fuzzers build from this list.
set(BOARD_SOURCES board.cpp brdio_client.cpp button.cpp command_table.cpp commands.cpp console.cpp keeper.cpp modules.cpp
  params.cpp script.cpp script_lines.cpp
  serial_console.cpp session.cpp svg.cpp time.cpp trace.cpp wlan.cpp words.cpp)
list(TRANSFORM BOARD_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
